#include "Jp2Decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <opencv2/imgcodecs.hpp>
#include <openjpeg.h>

namespace mv {
namespace {

QString undecodable() { return QStringLiteral("The picture could not be decoded."); }

// The file's bytes as an OpenJPEG input stream.
struct Source {
  const std::uint8_t* data;
  std::size_t size, pos;
};

OPJ_SIZE_T readSource(void* into, OPJ_SIZE_T bytes, void* user) {
  auto* s = static_cast<Source*>(user);
  if (s->pos >= s->size) return OPJ_SIZE_T(-1);  // the end of the stream
  const std::size_t n = std::min<std::size_t>(bytes, s->size - s->pos);
  std::memcpy(into, s->data + s->pos, n);
  s->pos += n;
  return n;
}

OPJ_OFF_T skipSource(OPJ_OFF_T bytes, void* user) {
  auto* s = static_cast<Source*>(user);
  if (bytes < 0 || s->pos >= s->size) return -1;
  const std::size_t n = std::min<std::size_t>(std::uint64_t(bytes), s->size - s->pos);
  s->pos += n;
  return OPJ_OFF_T(n);
}

OPJ_BOOL seekSource(OPJ_OFF_T to, void* user) {
  auto* s = static_cast<Source*>(user);
  if (to < 0 || std::uint64_t(to) > s->size) return OPJ_FALSE;
  s->pos = std::size_t(to);
  return OPJ_TRUE;
}

void ignoreMessage(const char*, void*) {}

// An OpenJPEG decoder of one file: its header read, then its picture.
class Decoder {
 public:
  explicit Decoder(const QByteArray& data)
      : source_{reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size()), 0} {}
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder() {
    if (image_) opj_image_destroy(image_);
    if (stream_) opj_stream_destroy(stream_);
    if (codec_) opj_destroy_codec(codec_);
  }

  // The header of a JP2 file, or of a raw codestream (it starts with the
  // codestream's first two markers).
  bool readHeader() {
    const bool raw = source_.size >= 4 && std::memcmp(source_.data, "\xFF\x4F\xFF\x51", 4) == 0;
    codec_ = opj_create_decompress(raw ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
    stream_ = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    if (!codec_ || !stream_) return false;
    opj_set_info_handler(codec_, ignoreMessage, nullptr);
    opj_set_warning_handler(codec_, ignoreMessage, nullptr);
    opj_set_error_handler(codec_, ignoreMessage, nullptr);
    opj_stream_set_user_data(stream_, &source_, nullptr);
    opj_stream_set_user_data_length(stream_, source_.size);
    opj_stream_set_read_function(stream_, readSource);
    opj_stream_set_skip_function(stream_, skipSource);
    opj_stream_set_seek_function(stream_, seekSource);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    return opj_setup_decoder(codec_, &parameters) && opj_read_header(stream_, codec_, &image_) && image_ &&
           image_->numcomps >= 1;
  }

  // The picture; what follows the codestream (boxes after it) does not
  // matter once it is decoded.
  bool decode() {
    if (!opj_decode(codec_, stream_, image_)) return false;
    opj_end_decompress(codec_, stream_);
    return true;
  }

  const opj_image_t& image() const { return *image_; }

 private:
  Source source_;
  opj_codec_t* codec_ = nullptr;
  opj_stream_t* stream_ = nullptr;
  opj_image_t* image_ = nullptr;
};

// The largest sample of `bits` unsigned bits.
double fullScale(unsigned bits) { return std::ldexp(1.0, int(bits)) - 1.0; }

// The pictures imgcodecs does not decode, through OpenJPEG itself: each
// component scaled from its own precision to 8 bits (signed ones shifted up
// by half their range first), one component as grey, two as grey and alpha,
// three or four as BGR or BGRA.
DecodedPicture throughOpenJpeg(Decoder& decoder) {
  DecodedPicture out;
  if (!decoder.decode()) {
    out.refusal = undecodable();
    return out;
  }
  const opj_image_t& image = decoder.image();  // its components as decoded (a palette applied)
  const int channels = int(image.numcomps);
  if (channels > 4) {
    out.refusal = QStringLiteral("JPEG 2000 pictures of more than four components are not supported.");
    return out;
  }
  if (image.color_space == OPJ_CLRSPC_SYCC || image.color_space == OPJ_CLRSPC_EYCC) {
    out.refusal = QStringLiteral("JPEG 2000 pictures in YCC colours of fewer than 8 bits are not supported.");
    return out;
  }
  const OPJ_UINT32 width = image.x1 - image.x0, height = image.y1 - image.y0;
  for (int c = 0; c < channels; ++c) {
    const opj_image_comp_t& comp = image.comps[c];
    if (comp.w != width || comp.h != height) {
      out.refusal = QStringLiteral("JPEG 2000 pictures of subsampled components are not supported.");
      return out;
    }
    if (!comp.data || comp.prec < 1 || comp.prec > 31) {
      out.refusal = undecodable();
      return out;
    }
  }
  cv::Mat picture(int(height), int(width), CV_8UC(channels));
  for (int ch = 0; ch < channels; ++ch) {
    const opj_image_comp_t& comp = image.comps[channels >= 3 && ch < 3 ? 2 - ch : ch];  // red first to blue first
    const double offset = comp.sgnd ? std::ldexp(1.0, int(comp.prec) - 1) : 0.0;
    const double top = fullScale(comp.prec), scale = 255.0 / top;
    for (OPJ_UINT32 y = 0; y < height; ++y) {
      const OPJ_INT32* src = comp.data + std::size_t(y) * width;
      std::uint8_t* dst = picture.ptr<std::uint8_t>(int(y)) + ch;
      for (OPJ_UINT32 x = 0; x < width; ++x, dst += channels) {
        const double v = std::clamp(double(src[x]) + offset, 0.0, top);
        *dst = std::uint8_t(std::lround(v * scale));
      }
    }
  }
  out.picture = picture;
  return out;
}

}  // namespace

DecodedPicture decodeJpeg2000(const QByteArray& data) {
  DecodedPicture out;
  Decoder decoder(data);
  if (!decoder.readHeader()) {
    out.refusal = undecodable();
    return out;
  }
  const opj_image_t& header = decoder.image();
  for (OPJ_UINT32 c = 0; c < header.numcomps; ++c)
    if (header.comps[c].dx != 1 || header.comps[c].dy != 1) {
      out.refusal = QStringLiteral("JPEG 2000 pictures of subsampled components are not supported.");
      return out;
    }
  // imgcodecs refuses pictures whose image area does not start at the
  // reference grid's origin ("tiles are not supported").
  bool ownDecode = header.numcomps == 2 || header.x0 != 0 || header.y0 != 0;  // grey and alpha; an offset area
  for (OPJ_UINT32 c = 0; c < header.numcomps; ++c) ownDecode = ownDecode || header.comps[c].prec < 8;
  if (ownDecode) return throughOpenJpeg(decoder);

  const cv::Mat buffer(1, int(data.size()), CV_8UC1, const_cast<char*>(data.constData()));
  cv::Mat decoded = cv::imdecode(buffer, cv::IMREAD_UNCHANGED);
  if (decoded.empty()) {
    out.refusal = undecodable();
    return out;
  }
  // imgcodecs keeps samples of 9 to 15 bits in 16-bit words without
  // scaling them to the word's range: they are scaled from the codestream's
  // precision here, when all components share it.
  const unsigned bits = header.comps[0].prec;
  bool shared = true;
  for (OPJ_UINT32 c = 0; c < header.numcomps; ++c)
    shared = shared && header.comps[c].prec == bits && !header.comps[c].sgnd;
  const bool scaled = shared && decoded.depth() == CV_16U && bits > 8 && bits < 16;
  if (scaled)
    decoded.convertTo(out.picture, CV_8U, 255.0 / fullScale(bits));
  else
    out.picture = decoded;
  return out;
}

}  // namespace mv
