#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets (package/ and archive/ beside this script).

The files are checked in; run this again only to change them. Package seeds use the package
target's input layout (see package_fuzz.cpp): a flags byte, the section count, programLength, then
the bytes behind the header.
"""
import io
import os
import struct
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))


def zip_bytes(entries, host=3):
    """entries: (name, data or None for a folder, compress)"""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        for name, data, compress in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 5, 1, 12, 0, 0))
            info.create_system = host
            if data is None:
                info.external_attr = (0o40755 << 16) | 0x10
                archive.writestr(info, b"")
            else:
                info.external_attr = (0o100644 << 16) if host == 3 else 0x20
                info.compress_type = zipfile.ZIP_DEFLATED if compress else zipfile.ZIP_STORED
                archive.writestr(info, data)
    return out.getvalue()


def pattern(size, seed):
    x = (seed * 2654435761 + 12345) & 0xFFFFFFFF
    out = bytearray(size)
    for i in range(size):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (x >> 16) & 0xFF
    return bytes(out)


def section(kind, content, declared=None, pad_to=None):
    size = len(content) if declared is None else declared
    if pad_to:
        content = content + b"\0" * ((-len(content)) % pad_to)
    return struct.pack("<II", size, kind) + content


def package_input(sections, count=None, program=b"fwupgrader-stub!", flags=0):
    count = len(sections) if count is None else count
    return bytes([flags, count]) + struct.pack("<H", len(program)) + program + b"".join(sections)


def raw_package(sections, model="TAVRO Q8", count=None, program=b"fwupgrader-stub!"):
    body = program + b"".join(sections)
    header = model.encode("utf-16-le").ljust(20, b"\0") + "raw".encode("utf-16-le").ljust(40, b"\0")
    count = len(sections) if count is None else count
    header += struct.pack("<IIII", len(body), sum(body) & 0xFFFFFFFF, count, len(program))
    return bytes([1]) + header + body


def write(folder, name, data):
    os.makedirs(os.path.join(HERE, folder), exist_ok=True)
    with open(os.path.join(HERE, folder, name), "wb") as out:
        out.write(data)


# ---- archives -----------------------------------------------------------------------------------
app = zip_bytes([
    ("Windows/", None, False),
    ("Windows/player.exe", pattern(3000, 1), True),
    ("Program Files/TavroApp/TR_PROGRAMVER.dat", b"2.0.0 (2024-05-01)\r\n", False),
    ("Music/", None, False),
    ("empty.txt", b"", False),
])
traversal = zip_bytes([
    ("../../outside/keep.txt", b"escaped", False),
    ("..\\..\\sentinel\\keep.txt", b"escaped", False),
    ("C:\\..\\..\\outside\\evil.txt", b"escaped", False),
    ("/../sentinel/evil.txt", b"escaped", False),
    ("a/../../../outside/evil.txt", b"escaped", True),
    ("NAND/..\\../x/../../outside/evil.txt", b"escaped", False),
])
dos = zip_bytes([("DATA\\", None, False), ("DATA\\SUB\\FILE.TXT", b"dos names\r\n", True)], host=0)
long_name = zip_bytes([("d/" * 140 + "f.txt", b"too long", False)])
bad_crc = bytearray(zip_bytes([("crc.txt", b"checked data " * 20, False)]))
bad_crc[14] ^= 0xFF  # local header CRC
bad_crc[bad_crc.rfind(b"PK\x01\x02") + 16] ^= 0xFF  # central directory CRC
truncated = zip_bytes([("big.bin", pattern(5000, 2), True)])
truncated = truncated[:1500] + truncated[truncated.rfind(b"PK\x01\x02"):]

# Folder entries as jar and Python's ZipInfo write them: a name ending in "/" and no folder attribute.
plain_folder = io.BytesIO()
with zipfile.ZipFile(plain_folder, "w") as archive:
    archive.writestr(zipfile.ZipInfo("NewDir/", date_time=(2024, 5, 1, 12, 0, 0)), b"")
    archive.writestr(zipfile.ZipInfo("NewDir/inside.txt", date_time=(2024, 5, 1, 12, 0, 0)), b"inside")
folder_without_attribute = plain_folder.getvalue()
# 8 MiB of zeros in a few KiB: what it unpacks to is what counts against the device's storage.
bomb = zip_bytes([("small.txt", b"S", False), ("bomb.bin", b"\0" * (8 * 1024 * 1024), True)])
# The entry declares one byte more than its data holds (local header and central directory alike).
short_data = bytearray(zip_bytes([("short.txt", b"declared longer", False)]))
short_data[22] += 1
short_data[short_data.rfind(b"PK\x01\x02") + 24] += 1
not_zip = b"this is no zip archive at all"
cut_archive = app[: len(app) // 2]

write("archive", "app.zip", app)
write("archive", "folder-entry-without-attribute.zip", folder_without_attribute)
write("archive", "zip-bomb-8-MiB.zip", bomb)
write("archive", "entry-data-shorter-than-declared.zip", bytes(short_data))
write("archive", "not-an-archive.zip", not_zip)
write("archive", "archive-cut-in-half.zip", cut_archive)
write("archive", "traversal-names.zip", traversal)
write("archive", "dos-host.zip", dos)
write("archive", "name-too-long.zip", long_name)
write("archive", "bad-crc.zip", bytes(bad_crc))
write("archive", "deflate-cut-short.zip", truncated)

# ---- packages -----------------------------------------------------------------------------------
delete_list = b"\\Windows\\old.dll\r\n\\..\\..\\outside\\keep.txt\r\n\\..\\sentinel\\keep.txt\r\n\r\n\\NAND\\gone"
every_kind = [
    section(0, delete_list),
    section(1, b"", declared=100),
    section(2, pattern(300, 3)),
    section(3, pattern(5000, 4), pad_to=4096),
    section(6, app),
    section(7, app),
]
write("package", "every-section-kind", package_input(every_kind))
write("package", "traversal-archive-in-place", package_input([section(7, traversal)]))
write("package", "traversal-archive-copied", package_input([section(6, traversal), section(8, b"")]))
write("package", "end-first", package_input([section(8, b""), section(2, b"never")]))
write("package", "unknown-type", package_input([section(9, b""), section(0, b"\\x\r\n")]))
write("package", "image-4097", package_input([section(3, pattern(4097, 5), pad_to=4096)]))
write("package", "image-cut-short", package_input([section(3, pattern(100, 6), declared=9000)]))
write("package", "count-below-sections", package_input(every_kind[:3], count=2))
write("package", "next-header-cut", package_input([section(0, b"\\a\r\n"), b"\x05\x00"], count=2))
write("package", "bootloader-size-past-end", package_input([section(2, b"boot", declared=0x00100000)]))
write("package", "program-past-end", package_input([section(0, b"\\a\r\n")], program=b"")[:2] + b"\xff\xff" + section(0, b"\\a\r\n"))
write("package", "checksum-off-by-one", package_input([section(0, b"\\a\r\n")], flags=2))
write("package", "raw-intact", raw_package([section(0, b"\\Windows\\old.dll\r\n"), section(8, b"")]))
write("package", "raw-other-model", raw_package([section(8, b"")], model="TAVRO K7"))
write("package", "raw-header-only", bytes([1]) + b"\0" * 76)
write("package", "program-leaves-no-section-header", package_input([]))
write("package", "archive-cut-in-half-in-place", package_input([section(7, cut_archive)]))
write("package", "archive-cut-in-half-copied", package_input([section(6, cut_archive)]))
write("package", "archive-not-a-zip-copied", package_input([section(6, not_zip)]))
write("package", "archive-bad-crc-copied", package_input([section(6, bytes(bad_crc))]))
write("package", "archive-bad-crc-in-place", package_input([section(7, bytes(bad_crc))]))
write("package", "archive-data-shorter-than-declared-copied", package_input([section(6, bytes(short_data))]))
write("package", "archive-folder-without-attribute", package_input([section(6, folder_without_attribute), section(7, folder_without_attribute)]))
write("package", "zip-bomb-copied", package_input([section(6, bomb)]))

# ---- the launcher's reading of packages: a model-choice byte (0 "TAVRO Q8", 1 "TAVRO Q8S", 2 "TAVRO
# K7", 3 a text too long for the field), then the package file as it is.
raw_q8 = raw_package([section(2, pattern(300, 7)), section(8, b"")])[1:]
write("extract", "intact-q8", bytes([0]) + raw_q8)
write("extract", "intact-for-another-model", bytes([2]) + raw_q8)
write("extract", "model-too-long-for-the-field", bytes([3]) + raw_q8)
write("extract", "one-byte-more", bytes([0]) + raw_q8 + b"x")
write("extract", "header-cut", bytes([0]) + raw_q8[:75])
write("extract", "program-longer-than-package", bytes([0]) + raw_q8[:72] + struct.pack("<I", 0xFFFFFF00) + raw_q8[76:])
write("extract", "empty-program", bytes([0]) + raw_q8[:72] + struct.pack("<I", 0) + raw_q8[76:])

# ---- the file source's sample preparation: the codec (0 H.264, 1 MPEG-2, 2 MPEG-1, 3 MPEG-4 part 2,
# 4 DivX 3, 5 VC-1, 6 WMV 9, 7 RealVideo 3, 8 RealVideo 4, 9 a codec nobody takes), the parameter
# sets due (bit 0), the extra data's length and the buffer's capacity (16 bits each), the extra
# data, the packet.
def sample_input(codec, due, extra, packet, capacity=65535):
    return bytes([codec, due]) + struct.pack("<HH", len(extra), capacity) + extra + packet


sps = b"\x67\x64\x00\x1e\xac\xd9\x40\xb0\x4b\x42"
pps = b"\x68\xeb\xe3\xcb\x22\xc0"
avcc = b"\x01\x64\x00\x1e\xff\xe1" + struct.pack(">H", len(sps)) + sps + b"\x01" + struct.pack(">H", len(pps)) + pps
slice_prefixed = struct.pack(">I", 12) + b"\x65\x88\x84\x00" + pattern(8, 3)
write("sample_prep", "avc-avcc-first-sample", sample_input(0, 1, avcc, slice_prefixed))
write("sample_prep", "avc-avcc-later-sample", sample_input(0, 0, avcc, slice_prefixed))
write("sample_prep", "avc-avcc-two-byte-lengths", sample_input(0, 1, avcc[:4] + b"\xfd" + avcc[5:], struct.pack(">H", 4) + b"\x65\x88\x84\x00"))
write("sample_prep", "avc-avcc-set-longer-than-record", sample_input(0, 1, avcc[:6] + b"\x40\x00" + sps, slice_prefixed))
write("sample_prep", "avc-annexb-packet-with-own-sps", sample_input(0, 1, b"\x00\x00\x00\x01" + sps + b"\x00\x00\x00\x01" + pps,
                                                                    b"\x00\x00\x00\x01" + sps + b"\x00\x00\x01\x65\x88"))
write("sample_prep", "avc-does-not-fit-with-sets", sample_input(0, 1, avcc, slice_prefixed, capacity=len(slice_prefixed) + 4))
write("sample_prep", "mpeg2-sequence-header-in-extra", sample_input(1, 1, b"\x00\x00\x01\xb3" + pattern(8, 4), b"\x00\x00\x01\x00" + pattern(20, 5)))
write("sample_prep", "mpeg4-vol-in-packet", sample_input(3, 1, b"\x00\x00\x01\xb0\x01\x00\x00\x01\x20" + pattern(6, 6),
                                                         b"\x00\x00\x01\x20" + pattern(6, 6) + b"\x00\x00\x01\xb6" + pattern(10, 7)))
write("sample_prep", "vc1-frames-extra-in-format", sample_input(5, 1, b"\x00\x00\x01\x0f" + pattern(10, 8), pattern(40, 9)))
write("sample_prep", "empty-packet-zero-capacity", sample_input(4, 1, b"", b"", capacity=0))

# ---- the renderer's buffer-held descriptor: HDMI as the target (bit 0), the target's left, top,
# width, height (little-endian words), then the sample's data: Y, U, V addresses, width (the luma
# stride), height, scan mode, a word not read, crop right, a word not read, crop bottom.
def descriptor_input(target, words, hdmi=0, tail=b""):
    return bytes([hdmi]) + struct.pack("<iiii", *target) + struct.pack("<10I", *words) + tail


nv12 = [0x41000000, 0x41000000 + 176 * 144, 0x41000000 + 176 * 144, 176, 144, 1, 0, 0, 0, 0]
write("frame_descriptor", "nv12-on-the-panel", descriptor_input((0, 0, 800, 480), nv12))
write("frame_descriptor", "planar-in-a-rectangle", descriptor_input((100, 50, 400, 240), nv12[:2] + [nv12[2] + 176 * 36] + nv12[3:]))
write("frame_descriptor", "hdmi-1080p-shrinks-to-the-buffer", descriptor_input((0, 0, 1920, 1080), [0x41000000, 0x41200000, 0x41200000, 1920, 1088, 1, 0, 0, 0, 8], hdmi=1))
write("frame_descriptor", "crop-eats-the-picture", descriptor_input((0, 0, 800, 480), nv12[:6] + [0, 176, 0, 0]))
write("frame_descriptor", "scan-mode-zero", descriptor_input((0, 0, 800, 480), nv12[:5] + [0] + nv12[6:]))
write("frame_descriptor", "one-byte-short", descriptor_input((0, 0, 800, 480), nv12)[:-1])
write("frame_descriptor", "rectangle-at-the-edge-of-the-coordinates", descriptor_input((0x7FFFFF00, -0x80000000, 0x7FFFFFFF, 0x7FFFFFFF), nv12))
write("frame_descriptor", "hdmi-size-from-a-damaged-registry", descriptor_input((0, 0, -1, 0x7FFFFFFF), nv12, hdmi=1))
# Found by fuzzing, kept: an odd-width destination rectangle the picture fills without shrinking.
write("frame_descriptor", "odd-width-rectangle-needs-no-shrinking", descriptor_input((58, 14745600, 791, 480),
    [0x900000, 0x10000, 0, 0xb00000, 0x90, 1, 0, 0xb0, 0, 0]))
# Found by fuzzing, kept: a target 2^29 pixels wide and 3 high, whose shrunk picture is under a line
# (the width search once stepped through hundreds of millions of widths for it).
write("frame_descriptor", "target-flatter-than-a-line", descriptor_input((0, 0, 536870912, 3),
    [0, 0, 0x410063, 0xb0410263, 0x90000000, 0x1000000, 0, 0, 0, 0]))
# Found by fuzzing and kept as found (not written here): frame_descriptor/target-one-pixel-wide-and-tall,
# a target one pixel wide and millions of lines high, which once got a picture two pixels wide.
