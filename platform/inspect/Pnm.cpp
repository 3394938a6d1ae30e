// PBM, PGM, PPM: the header's numbers and the samples they announce.
#include <cctype>
#include <climits>

#include "Formats.h"

namespace mv::inspect {

// The samples the header announces must be in the file.
void inspectPnm(const Bytes& b, ImageInspection& r) {
  const std::uint8_t* d = b.d;
  const std::size_t n = b.n;
  const char kind = char(d[1]);
  const bool bitmap = kind == '1' || kind == '4';
  std::size_t pos = 2;
  long long fields[3] = {0, 0, 1};
  const int count = bitmap ? 2 : 3;
  for (int i = 0; i < count; ++i) {
    while (pos < n && (std::isspace(d[pos]) || d[pos] == '#')) {
      if (d[pos] == '#')
        while (pos < n && d[pos] != '\n' && d[pos] != '\r') ++pos;
      else
        ++pos;
    }
    if (pos >= n || !std::isdigit(d[pos])) {
      r.refusal = damaged();
      return;
    }
    long long v = 0;
    while (pos < n && std::isdigit(d[pos])) {
      v = v * 10 + (d[pos++] - '0');
      if (v > INT_MAX) {
        r.refusal = damaged();
        return;
      }
    }
    fields[i] = v;
  }
  r.width = fields[0];
  r.height = fields[1];
  const long long maxval = fields[2];
  if (maxval < 1 || maxval > 65535) {
    r.refusal = damaged();
    return;
  }
  ++pos;  // the one whitespace before the samples
  const unsigned long long left = pos <= n ? n - pos : 0;
  const unsigned long long samples =
      (unsigned long long)r.width * (unsigned long long)r.height * (kind == '3' || kind == '6' ? 3 : 1);
  unsigned long long needed = samples;  // text: at least a digit per sample
  if (kind == '4')
    needed = (unsigned long long)(r.width + 7) / 8 * (unsigned long long)r.height;
  else if (kind == '5' || kind == '6')
    needed = samples * (maxval > 255 ? 2 : 1);
  if (needed > left) r.refusal = damaged();
  // The decoder scales the text forms' samples of a maxval below 255 itself,
  // and leaves every other sample as the file has it.
  const bool text = kind == '2' || kind == '3';
  if (!bitmap && maxval != 255 && maxval != 65535 && (!text || maxval > 255)) r.sampleMaxval = int(maxval);
}

}  // namespace mv::inspect
