#include "JpegDecoder.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>  // jpeglib.h uses FILE without including it
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "ImageFile.h"

namespace mv {
namespace {

// libjpeg's error manager, the place its fatal errors jump back to, and
// whether it warned of lost data.
struct ErrorManager {
  jpeg_error_mgr base;  // first: libjpeg knows only this part
  std::jmp_buf fatal;
  bool dataLost;
};

[[noreturn]] void fatalError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->fatal, 1);
}

// The warnings that say data was lost: libjpeg skipped bytes it could not
// read, or filled in blocks it never got. Others leave the picture whole (an
// unknown JFIF version, an Adobe colour transform code, a progression that
// sends coefficients again) and trace messages say nothing of the data.
// Nothing is printed.
void noteWarning(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  switch (cinfo->err->msg_code) {
    case JWRN_ARITH_BAD_CODE:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
      reinterpret_cast<ErrorManager*>(cinfo->err)->dataLost = true;
      break;
    default:
      break;
  }
}

void printNothing(j_common_ptr) {}

// The calls into libjpeg. Each sets the place a fatal error jumps back to and
// keeps no object with a destructor that the jump would skip: the decoder's
// state, the output and its buffers belong to decodeJpeg().

bool create(jpeg_decompress_struct& cinfo, ErrorManager& errors, const QByteArray& data) {
  if (setjmp(errors.fatal)) return false;
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.constData()), static_cast<unsigned long>(data.size()));
  return true;
}

bool readHeader(jpeg_decompress_struct& cinfo, ErrorManager& errors) {
  if (setjmp(errors.fatal)) return false;
  jpeg_read_header(&cinfo, TRUE);
  return true;
}

bool outputDimensions(jpeg_decompress_struct& cinfo, ErrorManager& errors) {
  if (setjmp(errors.fatal)) return false;
  jpeg_calc_output_dimensions(&cinfo);
  return true;
}

// Adobe's CMYK (the inverted samples Photoshop writes, as libjpeg hands them
// over) to BGR, the way imgcodecs converts it.
void cmykToBgr(const unsigned char* cmyk, unsigned char* bgr, JDIMENSION width) {
  for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
    const int k = cmyk[3];
    bgr[2] = static_cast<unsigned char>(k - (((255 - cmyk[0]) * k) >> 8));
    bgr[1] = static_cast<unsigned char>(k - (((255 - cmyk[1]) * k) >> 8));
    bgr[0] = static_cast<unsigned char>(k - (((255 - cmyk[2]) * k) >> 8));
  }
}

// Every row into `rows` (`step` bytes apart); CMYK rows by way of `cmykRow`.
bool decompress(jpeg_decompress_struct& cinfo, ErrorManager& errors, unsigned char* rows, std::size_t step,
                unsigned char* cmykRow) {
  if (setjmp(errors.fatal)) return false;
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    unsigned char* row = rows + std::size_t(cinfo.output_scanline) * step;
    JSAMPROW into = cmykRow ? cmykRow : row;
    if (jpeg_read_scanlines(&cinfo, &into, 1) != 1) return false;  // a source in memory never suspends
    if (cmykRow) cmykToBgr(cmykRow, row, cinfo.output_width);
  }
  return true;
}

bool finish(jpeg_decompress_struct& cinfo, ErrorManager& errors) {
  if (setjmp(errors.fatal)) return false;
  jpeg_finish_decompress(&cinfo);
  return true;
}

// Why libjpeg stopped: the kinds of JPEG it does not decode by name, the
// memory it could not get, or data it could not make sense of.
QString failure(const jpeg_decompress_struct& cinfo, const ErrorManager& errors) {
  switch (errors.base.msg_code) {
    case JERR_OUT_OF_MEMORY:
    case JERR_NO_BACKING_STORE:  // more than the budget below
      return QStringLiteral("Not enough memory for the picture.");
    case JERR_BAD_PRECISION:
      if (cinfo.data_precision == 12) return QStringLiteral("JPEG pictures of 12 bits a sample are not supported.");
      break;
    case JERR_SOF_UNSUPPORTED: {
      const int frame = errors.base.msg_parm.i[0];
      if (frame == 0xC3 || frame == 0xCB) return QStringLiteral("Lossless JPEG pictures are not supported.");
      return QStringLiteral("Hierarchical JPEG pictures are not supported.");
    }
    default:
      break;
  }
  return QStringLiteral("The picture could not be decoded.");
}

// The memory libjpeg may take beyond its fixed tables and row buffers: a
// progressive or multi-scan picture keeps every coefficient of every
// component until its last scan (two bytes each, the blocks rounded up to
// whole sampling units). A larger request fails instead of being granted.
long memoryBudget(const jpeg_decompress_struct& cinfo) {
  constexpr long long kFixed = 64LL << 20;
  long long coefficients = 0;
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& comp = cinfo.comp_info[c];
    coefficients += (long long)(comp.width_in_blocks + JDIMENSION(comp.h_samp_factor)) *
                    (comp.height_in_blocks + JDIMENSION(comp.v_samp_factor)) * DCTSIZE2 * (long long)sizeof(JCOEF);
  }
  return long(kFixed + coefficients);
}

}  // namespace

DecodedPicture decodeJpeg(const QByteArray& data) {
  DecodedPicture out;
  jpeg_decompress_struct cinfo{};
  ErrorManager errors{};
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = fatalError;
  errors.base.emit_message = noteWarning;
  errors.base.output_message = printNothing;
  struct Destroyer {
    jpeg_decompress_struct* cinfo;
    ~Destroyer() { jpeg_destroy_decompress(cinfo); }  // also after a fatal error, and before creation ended
  } destroyer{&cinfo};
  if (!create(cinfo, errors, data) || !readHeader(cinfo, errors)) {
    out.refusal = failure(cinfo, errors);
    return out;
  }
  if (cinfo.image_width > JDIMENSION(kMaxImageSide) || cinfo.image_height > JDIMENSION(kMaxImageSide) ||
      (long long)cinfo.image_width * cinfo.image_height > kMaxImagePixels) {
    out.refusal = QStringLiteral("The picture is too large.");
    return out;
  }
  // As imgcodecs decodes JPEG: one component as grey, anything else as BGR
  // (four components as CMYK first); other layouts make libjpeg refuse.
  const bool grey = cinfo.num_components == 1, cmyk = cinfo.num_components == 4;
  cinfo.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_BGR;
  cinfo.mem->max_memory_to_use = memoryBudget(cinfo);
  if (!outputDimensions(cinfo, errors)) {
    out.refusal = failure(cinfo, errors);
    return out;
  }
  cv::Mat picture(int(cinfo.output_height), int(cinfo.output_width), grey ? CV_8UC1 : CV_8UC3);
  std::vector<unsigned char> cmykRow(cmyk ? std::size_t(cinfo.output_width) * 4 : 0);
  if (!decompress(cinfo, errors, picture.data, picture.step[0], cmyk ? cmykRow.data() : nullptr)) {
    out.refusal = failure(cinfo, errors);
    return out;
  }
  // Every row is there: a fatal error after the last of them (a marker that
  // makes no sense) keeps the picture, with the notice.
  const bool finished = finish(cinfo, errors);
  out.dataLost = !finished || errors.dataLost;
  out.picture = picture;
  return out;
}

}  // namespace mv
