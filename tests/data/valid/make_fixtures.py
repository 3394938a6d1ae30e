#!/usr/bin/env python3
"""Byte layouts for the valid picture fixtures that the usual tools do not write.

make_fixtures.sh calls this with a command and its files; see there for what
each fixture is. Only the standard library is used.
"""
import math
import struct
import sys
import zlib

W, H = 16, 12


# --- The picture every fixture shows ------------------------------------------
#
# Red rises from left to right, green from top to bottom, and blue is high in
# the top-left and bottom-right quarters: any flip, rotation, swap of red and
# blue or shifted row shows.

def pattern(x, y):
    return (x * 17, y * 23, 255 if (x < W // 2) == (y < H // 2) else 40)


def alpha(x, y):
    # Opaque on the left, a ramp from transparent on the right.
    return 255 if x < W // 2 else y * 23


def pattern16(x, y):
    # 16-bit samples that are not multiples of 257, so that the reduction to
    # 8 bits shows.
    r, g, b = pattern(x, y)
    return (r * 257 - (x * 61) % 129, g * 257 + (y * 37) % 129, b * 257 - 100)


def write_pam(path, w, h, rows, depth, maxval=255):
    """rows: list of rows, each a list of tuples of `depth` samples."""
    kind = {1: 'GRAYSCALE', 2: 'GRAYSCALE_ALPHA', 3: 'RGB', 4: 'RGB_ALPHA'}[depth]
    fmt = '>H' if maxval > 255 else 'B'
    body = b''.join(struct.pack(fmt, s) for row in rows for px in row for s in px)
    head = 'P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n' % (w, h, depth, maxval, kind)
    with open(path, 'wb') as f:
        f.write(head.encode() + body)


def base(path):
    write_pam(path, W, H, [[pattern(x, y) for x in range(W)] for y in range(H)], 3)


def base_alpha(path):
    write_pam(path, W, H, [[pattern(x, y) + (alpha(x, y),) for x in range(W)] for y in range(H)], 4)


def noise_alpha(path):
    """32 x 24 grey and alpha of a fixed pseudo-random sequence: data that LZW
    and deflate can not shrink much, so that their codes grow to full width."""
    state = [12345]

    def next_byte():
        state[0] = (state[0] * 1103515245 + 12345) & 0x7FFFFFFF
        return state[0] >> 23

    rows = [[(next_byte(), next_byte()) for x in range(2 * W)] for y in range(2 * H)]
    write_pam(path, 2 * W, 2 * H, rows, 2)


def base16(path):
    write_pam(path, W, H, [[pattern16(x, y) for x in range(W)] for y in range(H)], 3, 65535)


# --- TIFF ---------------------------------------------------------------------

def check_directory_after_data(path):
    """The first directory of a little-endian TIFF starts after its first strip."""
    d = open(path, 'rb').read()
    assert d[:4] == b'II*\0'
    (ifd,) = struct.unpack('<I', d[4:8])
    (count,) = struct.unpack('<H', d[ifd:ifd + 2])
    for i in range(count):
        tag, kind, n, value = struct.unpack('<HHII', d[ifd + 2 + 12 * i:ifd + 14 + 12 * i])
        if tag == 273:  # StripOffsets
            assert n == 1 and value < ifd, (value, ifd)
            return
    sys.exit(path + ': no strips')


def tiff_min_is_white(src, dst):
    """An uncompressed little-endian grey TIFF in one strip, its samples
    inverted and marked white at zero (Photometric 0): the same picture."""
    d = bytearray(open(src, 'rb').read())
    assert d[:4] == b'II*\0'
    (ifd,) = struct.unpack('<I', d[4:8])
    (count,) = struct.unpack('<H', d[ifd:ifd + 2])
    fields = {}
    for i in range(count):
        at = ifd + 2 + 12 * i
        tag, kind, n = struct.unpack('<HHI', d[at:at + 8])
        fields[tag] = (at, kind, n)
    assert struct.unpack('<H', d[fields[259][0] + 8:fields[259][0] + 10])[0] == 1  # uncompressed
    at, kind, n = fields[262]
    assert kind == 3 and struct.unpack('<H', d[at + 8:at + 10])[0] == 1  # min-is-black
    d[at + 8:at + 10] = struct.pack('<H', 0)
    offset_at, offset_kind, strips = fields[273]
    count_at, count_kind, _ = fields[279]
    assert strips == 1 and offset_kind == 4 and count_kind == 4
    (offset,) = struct.unpack('<I', d[offset_at + 8:offset_at + 12])
    (size,) = struct.unpack('<I', d[count_at + 8:count_at + 12])
    for i in range(offset, offset + size):
        d[i] ^= 0xFF  # every sample of 1, 2, 4 or 8 bits to its complement
    open(dst, 'wb').write(bytes(d))


# --- PNG ----------------------------------------------------------------------

def png_chunks(data):
    assert data[:8] == b'\x89PNG\r\n\x1a\n'
    pos, out = 8, []
    while pos < len(data):
        (n,) = struct.unpack('>I', data[pos:pos + 4])
        out.append((data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]))
        pos += 12 + n
    return out


def png_chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))


def check_png(path, colour_type, *kinds):
    """The PNG is of the colour type and holds chunks of these kinds."""
    chunks = png_chunks(open(path, 'rb').read())
    assert chunks[0][0] == b'IHDR' and chunks[0][1][9] == colour_type, (path, chunks[0])
    names = {k.decode() for k, _ in chunks}
    assert set(kinds) <= names, (path, names)


def png_text(src, dst):
    """Large text chunks before the image data: a 12 KB tEXt, an iTXt of XMP
    that inflates to 96 KB, and a zTXt that inflates to 512 KB."""
    words = b'the quick brown fox jumps over the lazy dog '
    comment = (words * 300)[:12000]
    xmp = (b'<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/">' +
           b''.join(b'<rdf:li xml:lang="x-default">%06d</rdf:li>' % i for i in range(2300)))[:96 * 1024]
    xmp += b' ' * (96 * 1024 - len(xmp))
    log = (b''.join(b'step %03d of the history\n' % i for i in range(100)) * 300)[:512 * 1024]
    extra = (png_chunk(b'tEXt', b'Comment\0' + comment) +
             png_chunk(b'iTXt', b'XML:com.adobe.xmp\0\x01\x00\0\0' + zlib.compress(xmp, 9)) +
             png_chunk(b'zTXt', b'History\0\0' + zlib.compress(log, 9)))
    data = open(src, 'rb').read()
    chunks = png_chunks(data)
    assert chunks[0][0] == b'IHDR'
    out = data[:8] + png_chunk(*chunks[0]) + extra + b''.join(png_chunk(k, b) for k, b in chunks[1:])
    open(dst, 'wb').write(out)


def png_grey_key(dst, depth):
    """Grey of 1, 2, 4, 8 or 16 bits with a tRNS colour key: a rising ramp, the
    key in a block of its own; at 16 bits beside greys that differ from it only
    in the low byte, which must stay opaque."""
    top = (1 << depth) - 1
    key = (top + 1) // 2

    def sample(x, y):
        if 4 <= x < 8 and 3 <= y < 7:
            return key
        v = (x + 2 * y) * top // (W - 1 + 2 * (H - 1))
        if depth == 16 and 8 <= x < 12 and 3 <= y < 7:
            return key + (-1, 1, 0x40, -0x20)[(x + y) % 4]
        return v if v != key else v - 1

    rows = b''
    for y in range(H):
        bits, n = 0, 0
        line = bytearray()
        for x in range(W):
            v = sample(x, y)
            if depth == 16:
                line += struct.pack('>H', v)
                continue
            bits, n = (bits << depth) | v, n + depth
            if n == 8:
                line.append(bits)
                bits, n = 0, 0
        if n:
            line.append(bits << (8 - n))
        rows += b'\0' + bytes(line)
    out = (b'\x89PNG\r\n\x1a\n' + png_chunk(b'IHDR', struct.pack('>IIBBBBB', W, H, depth, 0, 0, 0, 0)) +
           png_chunk(b'tRNS', struct.pack('>H', key)) + png_chunk(b'IDAT', zlib.compress(rows, 9)) +
           png_chunk(b'IEND', b''))
    open(dst, 'wb').write(out)


def append(src, dst, tail):
    open(dst, 'wb').write(open(src, 'rb').read() + tail)


def png_trailing(src, dst):
    data = open(src, 'rb').read()
    assert data.endswith(png_chunk(b'IEND', b''))
    append(src, dst, b'\0' * 16 + b'trailing bytes after the end chunk\n' * 20)


# --- JPEG ---------------------------------------------------------------------

def jpeg_trailing(src, dst):
    data = open(src, 'rb').read()
    assert data.endswith(b'\xff\xd9')
    # What some cameras and phone apps leave: padding, then more data.
    append(src, dst, b'\0' * 64 + b'\xff\xff\xff\x00' + b'trailer' * 40)


def back_to_back(first, second, dst):
    a, b = open(first, 'rb').read(), open(second, 'rb').read()
    assert a.endswith(b'\xff\xd9') and b.startswith(b'\xff\xd8')
    open(dst, 'wb').write(a + b)


def exif_tiff(orientation):
    """A big-endian TIFF structure with one directory: Orientation, XResolution
    (a value outside the entry) and an EXIF sub-directory."""
    entries = [
        (0x0112, 3, 1, struct.pack('>HH', orientation, 0)),
        (0x011A, 5, 1, None),  # XResolution, 72/1 after the directory
        (0x8769, 4, 1, None),  # EXIF IFD pointer
    ]
    ifd0 = 8
    after = ifd0 + 2 + 12 * len(entries) + 4
    rational_at, exif_at = after, after + 8
    body = struct.pack('>H', len(entries))
    for tag, kind, count, value in entries:
        if tag == 0x011A:
            value = struct.pack('>I', rational_at)
        elif tag == 0x8769:
            value = struct.pack('>I', exif_at)
        body += struct.pack('>HHI', tag, kind, count) + value
    body += struct.pack('>I', 0)
    body += struct.pack('>II', 72, 1)
    # EXIF IFD: ExifVersion "0231".
    body += struct.pack('>H', 1) + struct.pack('>HHI', 0x9000, 7, 4) + b'0231' + struct.pack('>I', 0)
    return b'MM\0\x2a' + struct.pack('>I', ifd0) + body


def jpeg_exif(src, dst, orientation):
    data = open(src, 'rb').read()
    assert data[:2] == b'\xff\xd8'
    payload = b'Exif\0\0' + exif_tiff(orientation)
    app1 = b'\xff\xe1' + struct.pack('>H', len(payload) + 2) + payload
    # After the JFIF segment when there is one, as cameras and editors write it.
    pos = 2
    if data[2:4] == b'\xff\xe0':
        pos = 4 + struct.unpack('>H', data[4:6])[0]
    open(dst, 'wb').write(data[:pos] + app1 + data[pos:])


def jpeg_count(path, marker):
    data = open(path, 'rb').read()
    return sum(1 for i in range(len(data) - 1) if data[i] == 0xFF and data[i + 1] == marker)


# --- BMP ----------------------------------------------------------------------

def bmp_bitfields_low_red(dst):
    """32-bit BI_BITFIELDS after a 40-byte header, red in the low byte, green
    next, blue in the third (the masks of an RGBX memory layout)."""
    masks = (0x000000FF, 0x0000FF00, 0x00FF0000)
    rows = b''
    for y in reversed(range(H)):  # bottom row first
        for x in range(W):
            r, g, b = pattern(x, y)
            rows += struct.pack('<I', r | (g << 8) | (b << 16))
    offset = 14 + 40 + 12
    info = struct.pack('<IiiHHIIiiII', 40, W, H, 1, 32, 3, len(rows), 2835, 2835, 0, 0)
    head = b'BM' + struct.pack('<IHHI', offset + len(rows), 0, 0, offset)
    open(dst, 'wb').write(head + info + struct.pack('<III', *masks) + rows)


def bmp_rgb555(dst, top_down=False):
    """16-bit BI_RGB (5 bits a channel, the top bit unused) after a 40-byte
    header, as Windows and GIMP write it; bottom row first, or top row first
    under a negative height."""
    rows = b''
    for y in (range(H) if top_down else reversed(range(H))):
        for x in range(W):
            r, g, b = pattern(x, y)
            rows += struct.pack('<H', (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
    info = struct.pack('<IiiHHIIiiII', 40, W, -H if top_down else H, 1, 16, 0, len(rows), 2835, 2835, 0, 0)
    head = b'BM' + struct.pack('<IHHI', 54 + len(rows), 0, 0, 54)
    open(dst, 'wb').write(head + info + rows)


def bmp16_reference(src, dst):
    """What a 16-bit BI_BITFIELDS BMP (a header of 56 bytes or more, masks in
    it) shows, each channel's bits repeated from the top down to fill 8 bits:
    4 bits 15 to 255, 1-bit alpha 1 to 255. (ImageMagick here widens 4-bit
    channels by a shift, 15 to 240, and 1-bit alpha to 128.)"""
    d = open(src, 'rb').read()
    (offset,) = struct.unpack('<I', d[10:14])
    header, w, h, _, bits, compression = struct.unpack('<IiiHHI', d[14:34])
    assert header >= 56 and bits == 16 and compression == 3
    masks = struct.unpack('<IIII', d[54:70])

    def widened(pixel, mask):
        if mask == 0:
            return 255
        shift = (mask & -mask).bit_length() - 1
        n = bin(mask).count('1')
        v = (pixel & mask) >> shift
        out, filled = 0, 0
        while filled < 8:
            out |= (v << 8 >> n) >> filled
            filled += n
        return out & 0xFF

    stride = (w * 16 + 31) // 32 * 4
    rows = []
    for y in range(abs(h)):
        at = offset + y * stride
        rows.append([tuple(widened(struct.unpack('<H', d[at + 2 * x:at + 2 * x + 2])[0], m) for m in masks)
                     for x in range(w)])
    if h > 0:
        rows.reverse()  # bottom row first in the file
    write_pam(dst, w, abs(h), rows, 4)


def check_bmp(path, header_size, bits, compression):
    d = open(path, 'rb').read()
    (size,) = struct.unpack('<I', d[14:18])
    assert size == header_size, (path, size)
    if size == 12:
        got = (struct.unpack('<H', d[24:26])[0], 0)
    else:
        got = struct.unpack('<HI', d[28:34])
    assert got == (bits, compression), (path, got)


# --- PNM ----------------------------------------------------------------------

def pnm_comments(dst):
    """Binary P6 with a comment after every header field, one of them empty
    and one holding digits."""
    head = b'P6\n# made for the valid fixtures\n16 # width\n#\n12\n# 255 would be read as the depth\n255\n'
    body = bytes(s for y in range(H) for x in range(W) for s in pattern(x, y))
    open(dst, 'wb').write(head + body)


def pnm_plain(dst, crlf):
    """Plain P3, a few pixels a line; or, with CRLF line ends, plain P2 of the
    pattern's red and green mean."""
    nl = '\r\n' if crlf else '\n'
    lines = ['P2' if crlf else 'P3', '# plain samples', '%d %d' % (W, H), '255']
    for y in range(H):
        row = [pattern(x, y) for x in range(W)]
        for i in range(0, W, 5):
            if crlf:
                lines.append(' '.join('%d' % grey(*p) for p in row[i:i + 5]))
            else:
                lines.append(' '.join('%d %d %d' % p for p in row[i:i + 5]))
    open(dst, 'wb').write((nl.join(lines) + nl).encode())


def grey(r, g, b):
    return (r + g) // 2


def pbm_plain(dst):
    """Plain P1, bits packed without spaces on some lines and spaced on others."""
    lines = ['P1', '# black where blue is high', '%d %d' % (W, H)]
    for y in range(H):
        bits = ['1' if pattern(x, y)[2] == 255 else '0' for x in range(W)]
        lines.append(''.join(bits) if y % 2 else ' '.join(bits))
    open(dst, 'wb').write(('\n'.join(lines) + '\n').encode())


def pbm_reference(dst):
    rows = [[(0, 0, 0) if pattern(x, y)[2] == 255 else (255, 255, 255) for x in range(W)] for y in range(H)]
    write_pam(dst, W, H, rows, 3)


# --- OpenEXR ------------------------------------------------------------------

def srgb_to_linear(v):
    v /= 255.0
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


def linear_to_srgb(v):
    if not v > 0:
        return 0
    if v >= 1:
        return 255
    e = 12.92 * v if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055
    return int(math.floor(e * 255 + 0.5))


def half(v):
    return struct.unpack('<e', struct.pack('<e', v))[0]


def attr(name, kind, value):
    return name.encode() + b'\0' + kind.encode() + b'\0' + struct.pack('<i', len(value)) + value


def box2i(x0, y0, x1, y1):
    return struct.pack('<iiii', x0, y0, x1, y1)


def exr_scanline(dst, ref, origin=(0, 0), display=None, extra_channels=False, width=W, height=H, shade=None):
    """An uncompressed scan-line OpenEXR of the pattern, the colour in HALF
    channels R, G, B (as linear light); `origin` moves the data window.
    extra_channels adds the layers a renderer writes beside the colour."""
    x0, y0 = origin
    x1, y1 = x0 + width - 1, y0 + height - 1
    colour = shade or pattern

    def linear(x, y, c):
        return half(srgb_to_linear(colour(x, y)[c]))

    # name -> (pixel type: 0 UINT, 1 HALF, 2 FLOAT; value at (x, y))
    channels = {'R': (1, lambda x, y: linear(x, y, 0)),
                'G': (1, lambda x, y: linear(x, y, 1)),
                'B': (1, lambda x, y: linear(x, y, 2))}
    if extra_channels:
        channels.update({
            'Z': (2, lambda x, y: 10.0 + x + y / 16),
            'id': (0, lambda x, y: (x // 4) + 4 * (y // 4)),
            'diffuse.R': (1, lambda x, y: linear(x, y, 0) / 2),
            'diffuse.G': (1, lambda x, y: linear(x, y, 1) / 2),
            'diffuse.B': (1, lambda x, y: linear(x, y, 2) / 2),
            'specular.R': (1, lambda x, y: 0.25),
            'specular.G': (1, lambda x, y: 0.125),
            'specular.B': (1, lambda x, y: 0.0625),
            'N.X': (2, lambda x, y: 0.0),
            'N.Y': (2, lambda x, y: 1.0),
            'N.Z': (2, lambda x, y: 0.0),
        })
    names = sorted(channels)  # the library keeps them in this order
    chlist = b''.join(n.encode() + b'\0' + struct.pack('<iB3xii', channels[n][0], 0, 1, 1) for n in names) + b'\0'
    dx0, dy0, dx1, dy1 = display or (x0, y0, x1, y1)
    header = (attr('channels', 'chlist', chlist) +
              attr('compression', 'compression', b'\0') +
              attr('dataWindow', 'box2i', box2i(x0, y0, x1, y1)) +
              attr('displayWindow', 'box2i', box2i(dx0, dy0, dx1, dy1)) +
              attr('lineOrder', 'lineOrder', b'\0') +
              attr('pixelAspectRatio', 'float', struct.pack('<f', 1.0)) +
              attr('screenWindowCenter', 'v2f', struct.pack('<ff', 0, 0)) +
              attr('screenWindowWidth', 'float', struct.pack('<f', 1.0)) + b'\0')
    start = 8 + len(header) + 8 * height
    lines, table = b'', b''
    fmt = {0: '<I', 1: '<e', 2: '<f'}
    for y in range(height):
        body = b''.join(struct.pack(fmt[channels[n][0]], channels[n][1](x, y)) for n in names for x in range(width))
        table += struct.pack('<Q', start + len(lines))
        lines += struct.pack('<ii', y0 + y, len(body)) + body
    open(dst, 'wb').write(b'\x76\x2f\x31\x01' + struct.pack('<I', 2) + header + table + lines)
    # What the reader must show: the colour channels encoded for display.
    rows = [[tuple(linear_to_srgb(linear(x, y, c)) for c in range(3)) for x in range(width)] for y in range(height)]
    write_pam(ref, width, height, rows, 3)


def exr_second_part(dst, ref):
    """A smaller, plain grey picture for the second part of a multi-part file."""
    exr_scanline(dst, ref, width=8, height=8, display=(0, 0, W - 1, H - 1), shade=lambda x, y: (128, 128, 128))


def exr_flags(path):
    return struct.unpack('<I', open(path, 'rb').read()[4:8])[0]


# --- JPEG 2000 ----------------------------------------------------------------

def jp2_boxes(data):
    assert data[:12] == b'\0\0\0\x0cjP  \r\n\x87\n'
    pos, out = 0, []
    while pos < len(data):
        (n,) = struct.unpack('>I', data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        if n == 1:
            (n,) = struct.unpack('>Q', data[pos + 8:pos + 16])
            body = data[pos + 16:pos + n]
        else:
            n = n or len(data) - pos
            body = data[pos + 8:pos + n]
        out.append((kind, body))
        pos += n
    return out


def jp2_box(kind, body, xl=False, open_ended=False):
    if open_ended:
        return struct.pack('>I', 0) + kind + body
    if xl:
        return struct.pack('>I', 1) + kind + struct.pack('>Q', len(body) + 16) + body
    return struct.pack('>I', len(body) + 8) + kind + body


def jp2_rewrite(src, dst, how):
    boxes = jp2_boxes(open(src, 'rb').read())
    kinds = [k for k, _ in boxes]
    assert kinds[-1] == b'jp2c' and b'jp2h' in kinds, kinds
    out = b''
    for kind, body in boxes:
        if kind == b'jp2c' and how == 'xl':
            out += jp2_box(kind, body, xl=True)
        elif kind == b'jp2c' and how == 'open-ended':
            out += jp2_box(kind, body, open_ended=True)
        elif kind == b'jp2h' and how == 'xml-uuid':
            xml = b'<?xml version="1.0"?><note>made for the valid fixtures</note>' + b' ' * 200
            uuid = bytes(range(16)) + b'vendor data ' * 20
            out += jp2_box(b'xml ', xml) + jp2_box(kind, body) + jp2_box(b'uuid', uuid)
        else:
            out += jp2_box(kind, body)
    if how == 'xml-uuid':
        out += jp2_box(b'xml ', b'<after>boxes after the codestream</after>')
    open(dst, 'wb').write(out)


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == 'base':
        base(args[0])
    elif cmd == 'base-alpha':
        base_alpha(args[0])
    elif cmd == 'noise-alpha':
        noise_alpha(args[0])
    elif cmd == 'base16':
        base16(args[0])
    elif cmd == 'check-directory-after-data':
        check_directory_after_data(args[0])
    elif cmd == 'png-text':
        png_text(*args)
    elif cmd == 'check-png':
        check_png(args[0], int(args[1]), *args[2:])
    elif cmd == 'png-grey-key':
        png_grey_key(args[0], int(args[1]))
    elif cmd == 'png-trailing':
        png_trailing(*args)
    elif cmd == 'jpeg-trailing':
        jpeg_trailing(*args)
    elif cmd == 'back-to-back':
        back_to_back(*args)
    elif cmd == 'jpeg-exif':
        jpeg_exif(args[0], args[1], int(args[2]))
    elif cmd == 'jpeg-count':
        print(jpeg_count(args[0], int(args[1], 16)))
    elif cmd == 'bmp-bitfields':
        bmp_bitfields_low_red(args[0])
    elif cmd == 'bmp-rgb555':
        bmp_rgb555(args[0], top_down=len(args) > 1 and args[1] == 'top-down')
    elif cmd == 'bmp16-reference':
        bmp16_reference(*args)
    elif cmd == 'check-bmp':
        check_bmp(args[0], int(args[1]), int(args[2]), int(args[3]))
    elif cmd == 'pnm-comments':
        pnm_comments(args[0])
    elif cmd == 'pnm-plain':
        pnm_plain(args[0], crlf=False)
    elif cmd == 'pnm-crlf':
        pnm_plain(args[0], crlf=True)
    elif cmd == 'pbm-plain':
        pbm_plain(args[0])
    elif cmd == 'pbm-reference':
        pbm_reference(args[0])
    elif cmd == 'exr':
        exr_scanline(*args)
    elif cmd == 'exr-window':
        exr_scanline(args[0], args[1], origin=(-3, 5), display=(-8, 0, 23, 19))
    elif cmd == 'exr-channels':
        exr_scanline(args[0], args[1], extra_channels=True)
    elif cmd == 'exr-second-part':
        exr_second_part(*args)
    elif cmd == 'exr-flags':
        print('%#x' % exr_flags(args[0]))
    elif cmd == 'tiff-min-is-white':
        tiff_min_is_white(args[0], args[1])
    elif cmd == 'jp2':
        jp2_rewrite(args[0], args[1], args[2])
    else:
        sys.exit('unknown command ' + cmd)


if __name__ == '__main__':
    main()
