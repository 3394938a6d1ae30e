#!/bin/sh
# Makes the valid picture fixtures in this folder, and in reference/ the
# picture ImageMagick decodes from each (what the reader must show, as PAM).
# The tests read the committed files; this script is only for making them
# again. It needs ImageMagick 6 (convert), libtiff-tools (tiffinfo), the
# OpenEXR tools (exrmaketiled, exrmultipart), python3, and g++ with OpenCV's
# imgcodecs headers (the one encoder here that writes restart markers).
#
# Most fixtures show the same 16 x 12 picture (make_fixtures.py, `pattern`);
# each is a kind of file that real programs write and the reader must open.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
py() { python3 "$here/make_fixtures.py" "$@"; }
# No dates or other metadata that would change the files on every run.
im() { convert "$@"; }
strip="-strip -define png:exclude-chunks=date,time"

rm -f ./*.tif ./*.png ./*.jpg ./*.bmp ./*.ppm ./*.pgm ./*.pbm ./*.exr ./*.jp2 reference/*.pam
mkdir -p reference

py base "$work/base.pam"
py base-alpha "$work/alpha.pam"
py base16 "$work/base16.pam"
im "$work/base.pam" $strip "$work/base.png"
im "$work/base16.pam" $strip -depth 16 PNG48:"$work/base16.png"
im -size 8x8 xc:'#808080' $strip "$work/second.png"

# --- TIFF ---
# libtiff writes the directory after the strips it describes.
im "$work/base.pam" $strip -depth 8 -compress lzw tiff-directory-after-data.tif
py check-directory-after-data tiff-directory-after-data.tif
im "$work/base.pam" $strip -scale 200% -depth 8 -compress zip -define tiff:tile-geometry=16x16 tiff-tiled.tif
tiffinfo tiff-tiled.tif | grep -q 'Tile Width: 16 Tile Length: 16'
im "$work/base.pam" "$work/second.png" $strip -depth 8 -compress lzw tiff-multipage.tif
[ "$(tiffinfo tiff-multipage.tif | grep -c 'TIFF Directory')" = 2 ]
im "$work/base.pam" $strip -depth 8 -compress jpeg -quality 92 tiff-jpeg.tif
tiffinfo tiff-jpeg.tif | grep -q 'Compression Scheme: JPEG'
im "$work/base.pam" $strip -channel B -separate -threshold 50% -monochrome -compress group4 tiff-ccitt-g4.tif
tiffinfo tiff-ccitt-g4.tif | grep -q 'CCITT Group 4'
im "$work/alpha.pam" $strip -depth 8 -compress lzw tiff-alpha.tif
tiffinfo tiff-alpha.tif | grep -q 'Extra Samples: 1<unassoc-alpha>'
im "$work/base.pam" $strip -depth 8 -compress lzw TIFF64:tiff-bigtiff.tif
[ "$(head -c 4 tiff-bigtiff.tif | od -An -tx1 | tr -d ' ')" = 49492b00 ]
# Uncompressed tiles, whose byte counts are no multiple of 1 kB: RGB, the
# last row of tiles past the picture's bottom; RGB past its right edge and
# bottom too; grey.
im "$work/base.pam" $strip -scale 200% -depth 8 -compress none -define tiff:tile-geometry=16x16 tiff-tiled-uncompressed.tif
tiffinfo tiff-tiled-uncompressed.tif | grep -q 'Tile Width: 16 Tile Length: 16'
tiffinfo tiff-tiled-uncompressed.tif | grep -q 'Compression Scheme: None'
im "$work/base.pam" $strip -scale 150% -depth 8 -compress none -define tiff:tile-geometry=16x16 tiff-tiled-overhanging.tif
tiffinfo tiff-tiled-overhanging.tif | grep -q 'Image Width: 24 Image Length: 18'
tiffinfo tiff-tiled-overhanging.tif | grep -q 'Tile Width: 16 Tile Length: 16'
im "$work/base.pam" $strip -scale 200% -colorspace gray -depth 8 -compress none -define tiff:tile-geometry=16x16 tiff-tiled-grey.tif
tiffinfo tiff-tiled-grey.tif | grep -q 'Photometric Interpretation: min-is-black'
tiffinfo tiff-tiled-grey.tif | grep -q 'Tile Width: 16 Tile Length: 16'
# ... and of palette indices, and of one bit a pixel.
im "$work/base.pam" $strip -type palette -depth 8 -compress none -define tiff:tile-geometry=16x16 tiff-tiled-palette.tif
tiffinfo tiff-tiled-palette.tif | grep -q 'Photometric Interpretation: palette color'
im "$work/base.pam" $strip -channel B -separate -threshold 50% -monochrome -depth 1 -compress none \
  -define tiff:tile-geometry=16x16 tiff-tiled-bilevel.tif
tiffinfo tiff-tiled-bilevel.tif | grep -q 'Bits/Sample: 1'
for f in tiff-tiled-palette.tif tiff-tiled-bilevel.tif; do
  tiffinfo $f | grep -q 'Tile Width: 16 Tile Length: 16'
  tiffinfo $f | grep -q 'Compression Scheme: None'
done
# 16-bit samples in separate planes, uncompressed; and deflated with
# horizontal differencing, as ImageMagick writes them from a PNG.
im "$work/base16.png" $strip -depth 16 -interlace plane -compress none tiff-planar-16bit.tif
im "$work/base16.png" $strip -depth 16 -interlace plane tiff-planar-16bit-deflate.tif
im "$work/base16.png" $strip -depth 16 -interlace plane -define tiff:endian=msb tiff-planar-16bit-deflate-msb.tif
[ "$(head -c 2 tiff-planar-16bit-deflate-msb.tif)" = MM ]
for f in tiff-planar-16bit.tif tiff-planar-16bit-deflate.tif tiff-planar-16bit-deflate-msb.tif; do
  tiffinfo $f | grep -q 'Planar Configuration: separate image planes'
  tiffinfo $f | grep -q 'Bits/Sample: 16'
done
tiffinfo tiff-planar-16bit.tif | grep -q 'Compression Scheme: None'
for f in tiff-planar-16bit-deflate.tif tiff-planar-16bit-deflate-msb.tif; do
  tiffinfo $f | grep -q 'Compression Scheme: AdobeDeflate'
  tiffinfo $f | grep -q 'Predictor: horizontal differencing'
done
# ... and LZW-compressed.
im "$work/base16.png" $strip -depth 16 -interlace plane -compress lzw tiff-planar-16bit-lzw.tif
tiffinfo tiff-planar-16bit-lzw.tif | grep -q 'Planar Configuration: separate image planes'
tiffinfo tiff-planar-16bit-lzw.tif | grep -q 'Compression Scheme: LZW'
# Grey with alpha, 8 and 16 bits; and deflated, and LZW-compressed.
im "$work/alpha.pam" $strip -colorspace gray -depth 8 -compress none tiff-grey-alpha.tif
im "$work/alpha.pam" $strip -colorspace gray -depth 16 -compress none tiff-grey-alpha-16bit.tif
im "$work/alpha.pam" $strip -colorspace gray -depth 8 -compress zip tiff-grey-alpha-deflate.tif
tiffinfo tiff-grey-alpha-deflate.tif | grep -q 'Compression Scheme: AdobeDeflate'
im "$work/alpha.pam" $strip -colorspace gray -depth 8 -compress lzw tiff-grey-alpha-lzw.tif
tiffinfo tiff-grey-alpha-lzw.tif | grep -q 'Compression Scheme: LZW'
# Noise, whose LZW codes grow from 9 to 11 bits.
py noise-alpha "$work/noise.pam"
im "$work/noise.pam" $strip -depth 8 -compress lzw tiff-grey-alpha-lzw-noise.tif
tiffinfo tiff-grey-alpha-lzw-noise.tif | grep -q 'Compression Scheme: LZW'
for f in tiff-grey-alpha.tif tiff-grey-alpha-16bit.tif tiff-grey-alpha-deflate.tif tiff-grey-alpha-lzw.tif \
  tiff-grey-alpha-lzw-noise.tif; do
  tiffinfo $f | grep -q 'Samples/Pixel: 2'
  tiffinfo $f | grep -q 'Extra Samples: 1<unassoc-alpha>'
done

# Kinds OpenCV's decoder does not read, which open through libtiff: grey of
# 2 bits (in strips of 5 rows) and 4 bits (and 4 bits white at zero), grey
# and alpha of 4 bits, 16 palette colours in 4 bits (in tiles of 16 x 16, the
# bottom ones past the picture), RGB of 4 bits (LZW), 16-bit CMYK, half floats
# (LZW, the floating-point predictor), 32-bit unsigned integers (deflated,
# big-endian), 64-bit floats (deflated), and float planes with LZW and the
# floating-point predictor.
im "$work/base.pam" $strip -colorspace gray -depth 2 -compress none -define tiff:rows-per-strip=5 tiff-grey-2bit.tif
tiffinfo tiff-grey-2bit.tif | grep -q 'Rows/Strip: 5'
im "$work/base.pam" $strip -colorspace gray -depth 4 -compress none tiff-grey-4bit.tif
py tiff-min-is-white tiff-grey-4bit.tif tiff-grey-4bit-min-is-white.tif
tiffinfo tiff-grey-4bit-min-is-white.tif | grep -q 'Photometric Interpretation: min-is-white'
im "$work/alpha.pam" $strip -colorspace gray -depth 4 -compress none tiff-grey-alpha-4bit.tif
tiffinfo tiff-grey-alpha-4bit.tif | grep -q 'Extra Samples: 1<unassoc-alpha>'
im "$work/base.pam" $strip -scale 200% -colors 16 -type palette -depth 4 -compress none \
  -define tiff:tile-geometry=16x16 tiff-palette-4bit.tif
tiffinfo tiff-palette-4bit.tif | grep -q 'Photometric Interpretation: palette color'
tiffinfo tiff-palette-4bit.tif | grep -q 'Tile Width: 16 Tile Length: 16'
im "$work/base.pam" $strip -depth 4 -compress lzw tiff-rgb-4bit.tif
tiffinfo tiff-grey-2bit.tif | grep -q 'Bits/Sample: 2'
for f in tiff-grey-4bit.tif tiff-grey-4bit-min-is-white.tif tiff-grey-alpha-4bit.tif tiff-palette-4bit.tif \
  tiff-rgb-4bit.tif; do
  tiffinfo $f | grep -q 'Bits/Sample: 4'
done
im "$work/base16.pam" $strip -colorspace cmyk -depth 16 -compress none tiff-cmyk-16bit.tif
tiffinfo tiff-cmyk-16bit.tif | grep -q 'Photometric Interpretation: separated'
im "$work/base16.pam" $strip -define quantum:format=floating-point -depth 16 -compress lzw tiff-half-float.tif
tiffinfo tiff-half-float.tif | grep -q 'Predictor: floating point predictor'
im "$work/base16.pam" $strip -depth 32 -compress zip -define tiff:endian=msb tiff-uint32.tif
[ "$(head -c 2 tiff-uint32.tif)" = MM ]
tiffinfo tiff-uint32.tif | grep -q 'Bits/Sample: 32'
[ "$(tiffinfo tiff-uint32.tif | grep -c 'Sample Format')" = 0 ]  # unsigned integers
im "$work/base16.pam" $strip -define quantum:format=floating-point -depth 64 -compress zip tiff-float-64bit.tif
im "$work/base16.pam" $strip -define quantum:format=floating-point -depth 32 -interlace plane -compress lzw \
  tiff-planar-float-lzw.tif
tiffinfo tiff-planar-float-lzw.tif | grep -q 'Planar Configuration: separate image planes'
tiffinfo tiff-planar-float-lzw.tif | grep -q 'Predictor: floating point predictor'
for f in tiff-half-float.tif tiff-float-64bit.tif tiff-planar-float-lzw.tif; do
  tiffinfo $f | grep -q 'Sample Format: IEEE floating point'
done

# --- PNG ---
im "$work/base.pam" $strip -interlace PNG PNG24:png-interlaced.png
im "$work/base16.png" $strip PNG48:png-16bit.png
py png-text "$work/base.png" png-text.png
py png-trailing "$work/base.png" png-trailing.png

# --- JPEG ---
im "$work/base.pam" $strip -quality 90 -interlace JPEG jpeg-progressive.jpg
# 64 x 48 so that the picture has 12 blocks of 16 x 16, one restart interval
# each: the marker numbers wrap from 7 to 0.
im "$work/base.png" -scale 400% "$work/large.png"
cat > "$work/restart.cpp" <<'EOF'
#include <opencv2/imgcodecs.hpp>
int main(int, char** argv) {
  const cv::Mat m = cv::imread(argv[1], cv::IMREAD_COLOR);
  return !cv::imwrite(argv[2], m, {cv::IMWRITE_JPEG_QUALITY, 90, cv::IMWRITE_JPEG_RST_INTERVAL, 1});
}
EOF
g++ -std=c++17 -I/usr/include/opencv4 -o "$work/restart" "$work/restart.cpp" -lopencv_imgcodecs -lopencv_core
"$work/restart" "$work/large.png" jpeg-restart.jpg
[ "$(py jpeg-count jpeg-restart.jpg d0)" -ge 2 ] && [ "$(py jpeg-count jpeg-restart.jpg d7)" -ge 1 ]
im "$work/base.pam" $strip -quality 90 "$work/base.jpg"
py jpeg-trailing "$work/base.jpg" jpeg-trailing.jpg
im "$work/second.png" $strip -quality 90 "$work/second.jpg"
py back-to-back "$work/base.jpg" "$work/second.jpg" jpeg-back-to-back.jpg
py jpeg-exif "$work/base.jpg" jpeg-exif-orientation-6.jpg 6

# --- BMP ---
im "$work/base.pam" BMP2:bmp-os2.bmp
py check-bmp bmp-os2.bmp 12 24 0
im "$work/base.pam" -type palette BMP2:bmp-os2-palette.bmp
py check-bmp bmp-os2-palette.bmp 12 8 0
im "$work/base.pam" -type palette -compress RLE BMP3:bmp-rle8.bmp
py check-bmp bmp-rle8.bmp 40 8 1
im "$work/alpha.pam" BMP:bmp-v5-alpha.bmp
py check-bmp bmp-v5-alpha.bmp 124 32 3
py bmp-bitfields bmp-bitfields-red-low.bmp
py check-bmp bmp-bitfields-red-low.bmp 40 32 3

# --- PNM ---
py pnm-comments pnm-comments.ppm
py pnm-crlf pnm-crlf.pgm
py pnm-plain pnm-plain-p3.ppm
py pbm-plain pnm-plain-p1.pbm

# --- OpenEXR (ImageMagick here reads none: the references come from the
# samples written) ---
py exr "$work/base.exr" "$work/base-exr.pam"
exrmaketiled -m -t 8 8 -z zip "$work/base.exr" exr-tiled-mipmap.exr
exrheader exr-tiled-mipmap.exr | grep -q 'mipmap'
cp "$work/base-exr.pam" reference/exr-tiled-mipmap.pam
py exr-window exr-data-window.exr reference/exr-data-window.pam
py exr-channels exr-many-channels.exr reference/exr-many-channels.pam
py exr-second-part "$work/second.exr" "$work/second-exr.pam"
exrmultipart -combine -i "$work/base.exr" "$work/second.exr" -o exr-multipart.exr >/dev/null
[ "$(py exr-flags exr-multipart.exr)" = 0x1002 ]
cp "$work/base-exr.pam" reference/exr-multipart.pam

# --- JPEG 2000 ---
im "$work/base.pam" -quality 0 "$work/base.jp2"
py jp2 "$work/base.jp2" jp2-xml-uuid.jp2 xml-uuid
py jp2 "$work/base.jp2" jp2-xl-codestream.jp2 xl
py jp2 "$work/base.jp2" jp2-open-ended-codestream.jp2 open-ended

# --- What ImageMagick decodes from each (the first picture of a file, turned
# upright by its orientation tag) ---
for f in *.tif *.png *.jpg *.bmp *.ppm *.pgm *.pbm *.jp2; do
  im "$f[0]" -auto-orient -strip -depth 8 PAM:"reference/${f%.*}.pam"
done
# CMYK as the RGB ImageMagick shows it. ImageMagick 6 shows the 4-bit grey
# white at zero uninverted; libtiff's RGBA reader and netpbm's tifftopnm show
# it as the picture it was made from.
im "tiff-cmyk-16bit.tif[0]" -auto-orient -strip -colorspace sRGB -depth 8 PAM:reference/tiff-cmyk-16bit.pam
cp reference/tiff-grey-4bit.pam reference/tiff-grey-4bit-min-is-white.pam
