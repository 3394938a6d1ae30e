#!/bin/sh
# Makes the valid picture fixtures in this folder, and in reference/ the
# picture ImageMagick decodes from each (what the reader must show, as PAM).
# The tests read the committed files; this script is only for making them
# again. It needs ImageMagick 6 (convert), libtiff-tools (tiffinfo), the
# OpenEXR tools (exrmaketiled, exrmultipart), netpbm (pamdepth, pamtopnm,
# pamtojpeg2k), the OpenJPEG tools (opj_dump), python3, and g++ with OpenCV's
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
# Big-endian BigTIFF: its first directory's 8-byte offset has its high bytes first.
im "$work/base.pam" $strip -depth 8 -compress lzw -define tiff:endian=msb TIFF64:tiff-bigtiff-msb.tif
[ "$(head -c 4 tiff-bigtiff-msb.tif | od -An -tx1 | tr -d ' ')" = 4d4d002b ]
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
# Tiled, 2 x 2 tiles of 16 x 16, the last row of them past the picture's
# bottom: deflated; 16-bit LZW with horizontal differencing.
im "$work/alpha.pam" $strip -scale 200% -colorspace gray -depth 8 -compress zip \
  -define tiff:tile-geometry=16x16 tiff-grey-alpha-tiled-deflate.tif
im "$work/alpha.pam" $strip -scale 200% -colorspace gray -depth 16 -compress lzw -define tiff:predictor=2 \
  -define tiff:tile-geometry=16x16 tiff-grey-alpha-tiled-lzw-16bit.tif
tiffinfo tiff-grey-alpha-tiled-deflate.tif | grep -q 'Compression Scheme: AdobeDeflate'
tiffinfo tiff-grey-alpha-tiled-lzw-16bit.tif | grep -q 'Compression Scheme: LZW'
tiffinfo tiff-grey-alpha-tiled-lzw-16bit.tif | grep -q 'Predictor: horizontal differencing'
for f in tiff-grey-alpha-tiled-deflate.tif tiff-grey-alpha-tiled-lzw-16bit.tif; do
  tiffinfo $f | grep -q 'Tile Width: 16 Tile Length: 16'
done
for f in tiff-grey-alpha.tif tiff-grey-alpha-16bit.tif tiff-grey-alpha-deflate.tif tiff-grey-alpha-lzw.tif \
  tiff-grey-alpha-lzw-noise.tif tiff-grey-alpha-tiled-deflate.tif tiff-grey-alpha-tiled-lzw-16bit.tif; do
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
# Inks with alpha at 8 bits: five samples a pixel.
im "$work/alpha.pam" $strip -colorspace CMYK -depth 8 -compress zip tiff-cmyk-alpha.tif
tiffinfo tiff-cmyk-alpha.tif | grep -q 'Samples/Pixel: 5'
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
# A palette with transparency, and a text chunk beside it, so that the chunks
# handed to the decoder are picked out; grey with a colour key at every bit
# depth.
im "$work/alpha.pam" -define png:exclude-chunks=date,time,gAMA,cHRM,bKGD -set comment 'made for the valid fixtures' \
  -type PaletteAlpha PNG:png-palette-trns.png
py check-png png-palette-trns.png 3 tRNS tEXt
for depth in 1 2 4 8 16; do
  py png-grey-key png-grey-key-$depth.png $depth
  py check-png png-grey-key-$depth.png 0 tRNS
done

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
# Adobe CMYK (inverted samples), and grey.
im "$work/base.pam" $strip -colorspace CMYK -quality 90 jpeg-cmyk.jpg
identify -verbose jpeg-cmyk.jpg | grep -q 'Colorspace: CMYK'
im "$work/base.pam" $strip -colorspace gray -quality 90 jpeg-grey.jpg
identify -verbose jpeg-grey.jpg | grep -q 'Colorspace: Gray'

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
# Run-length rows padded past the width to four bytes, as ImageMagick writes
# them for widths that are not a multiple of four.
im "$work/base.pam" -crop 13x12+0+0 +repage -type palette -compress RLE BMP3:bmp-rle8-padded-rows.bmp
py check-bmp bmp-rle8-padded-rows.bmp 40 8 1
# 16 bits a pixel: 5-6-5 bit fields under a 124-byte header; 5-5-5 without
# masks under a 40-byte one; 4-4-4-4 with alpha (its reference is made below).
im "$work/base.pam" -define bmp:subtype=RGB565 bmp-rgb565-v5.bmp
py check-bmp bmp-rgb565-v5.bmp 124 16 3
py bmp-rgb555 bmp-rgb555.bmp
py check-bmp bmp-rgb555.bmp 40 16 0
im "$work/alpha.pam" -define bmp:subtype=ARGB4444 bmp-argb4444.bmp
py check-bmp bmp-argb4444.bmp 124 16 3

# --- PNM ---
py pnm-comments pnm-comments.ppm
py pnm-crlf pnm-crlf.pgm
py pnm-plain pnm-plain-p3.ppm
py pbm-plain pnm-plain-p1.pbm
# Maxvals other than 255 and 65535, as pamdepth writes them: binary samples of
# one byte and of two, and text samples above 255.
im "$work/base.pam" $strip "$work/base.ppm"
im "$work/base.pam" $strip -colorspace gray PGM:"$work/base.pgm"
pamdepth 100 "$work/base.ppm" > pnm-maxval-100.ppm
pamdepth 4095 "$work/base.pgm" > pnm-maxval-4095.pgm
pamdepth 1023 "$work/base.pgm" | pamtopnm -plain > pnm-plain-maxval-1023.pgm
# ... and text samples below 255, which the decoder scales itself.
pamdepth 100 "$work/base.ppm" | pamtopnm -plain > pnm-plain-maxval-100.ppm
[ "$(sed -n 3p pnm-maxval-100.ppm)" = 100 ] && [ "$(sed -n 3p pnm-maxval-4095.pgm)" = 4095 ]
[ "$(sed -n 1p pnm-plain-maxval-1023.pgm)" = P2 ] && [ "$(sed -n 3p pnm-plain-maxval-1023.pgm)" = 1023 ]
[ "$(sed -n 1p pnm-plain-maxval-100.ppm)" = P3 ] && [ "$(sed -n 3p pnm-plain-maxval-100.ppm)" = 100 ]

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
# 12 and 10 bits a sample (of the 16-bit picture), and 4; a raw codestream, as
# pamtojpeg2k writes .jp2 files; grey with alpha.
im "$work/base16.png" -quality 0 -depth 12 jp2-12bit.jp2
opj_dump -i jp2-12bit.jp2 2>/dev/null | grep -q 'prec=12'
im "$work/base16.png" -quality 0 -depth 10 jp2-10bit.jp2
opj_dump -i jp2-10bit.jp2 2>/dev/null | grep -q 'prec=10'
im "$work/base.pam" -quality 0 -depth 4 jp2-4bit.jp2
opj_dump -i jp2-4bit.jp2 2>/dev/null | grep -q 'prec=4'
pamtojpeg2k "$work/base.pam" > jp2-raw-codestream.jp2
[ "$(head -c 4 jp2-raw-codestream.jp2 | od -An -tx1 | tr -d ' ')" = ff4fff51 ]
im "$work/alpha.pam" -colorspace gray -quality 0 jp2-grey-alpha.jp2
opj_dump -i jp2-grey-alpha.jp2 2>/dev/null | grep -q 'numcomps=2'
# An image area that starts off the reference grid's origin (ImageMagick
# shows it at the wrong size: its reference is what OpenJPEG decodes).
im "$work/base.pam" "$work/base.ppm"
opj_compress -i "$work/base.ppm" -o jp2-image-offset.jp2 -d 5,3 -n 3 >/dev/null
opj_dump -i jp2-image-offset.jp2 2>/dev/null | grep -q 'x0=5, y0=3'

# --- What ImageMagick decodes from each (the first picture of a file, turned
# upright by its orientation tag; CMYK as the RGB it shows) ---
for f in *.tif *.png *.jpg *.bmp *.ppm *.pgm *.pbm *.jp2; do
  case $f in *cmyk*) rgb="-colorspace sRGB" ;; *) rgb="" ;; esac
  im "$f[0]" -auto-orient -strip $rgb -depth 8 PAM:"reference/${f%.*}.pam"
done
# ... except where ImageMagick here widens few bits by a shift: 4-bit
# channels to at most 240, not 255.
py bmp16-reference bmp-argb4444.bmp reference/bmp-argb4444.pam
# ImageMagick 6 shows the 4-bit grey white at zero uninverted; libtiff's RGBA
# reader and netpbm's tifftopnm show it as the picture it was made from.
cp reference/tiff-grey-4bit.pam reference/tiff-grey-4bit-min-is-white.pam
opj_decompress -i jp2-image-offset.jp2 -o "$work/offset.ppm" >/dev/null
im "$work/offset.ppm" -depth 8 PAM:reference/jp2-image-offset.pam
