#!/usr/bin/env python3
"""Reads the resources back from a built corvanti.exe and checks them:
    check_windows_exe.py corvanti.exe corvanti.ico
- the version record: 1.0.0.0 in the fixed part and in the texts, Portuguese
  (Brazil) with code page 1252, every other text empty;
- the main icon: the nine images of corvanti.ico, in its order, byte for byte;
- every resource in Portuguese (Brazil).
The resources are read with wrestool (icoutils), not with our own PE reader.
"""
import struct
import subprocess
import sys

LANGUAGE = 1046  # 0x0416, Portuguese (Brazil)


def resource(exe, kind, name=None):
    command = ["wrestool", "-x", "--raw", f"--type={kind}"]
    if name is not None:
        command.append(f"--name={name}")
    data = subprocess.run(command + [exe], check=True, capture_output=True).stdout
    if not data:
        raise SystemExit(f"{exe}: no resource of type {kind} name {name}")
    return data


def version_blocks(data, offset=0, end=None):
    """The children of a VS_VERSIONINFO-style block: (key, value bytes, children, is_text)."""
    end = len(data) if end is None else end
    blocks = []
    while offset + 6 <= end:
        length, value_length, kind = struct.unpack_from("<HHH", data, offset)
        if length == 0:
            break
        key_end = offset + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[offset + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        value_size = value_length * 2 if kind == 1 else value_length
        value = data[value_at:value_at + value_size]
        children_at = (value_at + value_size + 3) & ~3
        blocks.append((key, value, version_blocks(data, children_at, offset + length), kind == 1))
        offset = (offset + length + 3) & ~3
    return blocks


def main():
    exe, ico = sys.argv[1], sys.argv[2]
    failures = []

    def expect(what, got, wanted):
        if got == wanted:
            print(f"ok   {what}: {got}")
        else:
            print(f"FAIL {what}: {got!r}, not {wanted!r}")
            failures.append(what)

    listing = subprocess.run(["wrestool", "-l", exe], check=True, capture_output=True, text=True).stdout
    languages = {part.split("=")[1] for line in listing.splitlines() for part in line.split()
                 if part.startswith("--language=")}
    expect("languages of the resources", languages, {str(LANGUAGE)})

    # The version record.
    record = resource(exe, 16, 1)
    (root_key, fixed, children, _), = version_blocks(record)
    expect("version record", root_key, "VS_VERSION_INFO")
    signature, _, file_ms, file_ls, product_ms, product_ls, _, _, file_os, file_type = \
        struct.unpack_from("<10I", fixed)
    expect("fixed part's signature", hex(signature), hex(0xFEEF04BD))
    expect("FILEVERSION", (file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF), (1, 0, 0, 0))
    expect("PRODUCTVERSION", (product_ms >> 16, product_ms & 0xFFFF, product_ls >> 16, product_ls & 0xFFFF),
           (1, 0, 0, 0))
    expect("FILEOS", hex(file_os), hex(0x40004))
    expect("FILETYPE (application)", file_type, 1)
    sections = {key: blocks for key, _, blocks, _ in children}
    tables = {key: strings for key, _, strings, _ in sections.get("StringFileInfo", [])}
    expect("string tables", sorted(tables), ["041604E4"])
    texts = {key: value.decode("utf-16-le").rstrip("\0") for key, value, _, _ in tables.get("041604E4", [])}
    expect("FileVersion text", texts.get("FileVersion"), "1.0.0.0")
    expect("ProductVersion text", texts.get("ProductVersion"), "1.0.0.0")
    others = {key: text for key, text in texts.items() if key not in ("FileVersion", "ProductVersion") and text}
    expect("texts that are not empty besides the versions", others, {})
    translations = [value for key, value, _, _ in sections.get("VarFileInfo", []) if key == "Translation"]
    expect("Translation", [struct.unpack("<HH", value) for value in translations], [(0x0416, 1252)])

    # The main icon against the drawing's .ico.
    with open(ico, "rb") as f:
        drawing = f.read()
    _, _, count = struct.unpack_from("<HHH", drawing)
    wanted = []
    for i in range(count):
        w, h, _, _, _, bits, size, at = struct.unpack_from("<BBBBHHII", drawing, 6 + 16 * i)
        wanted.append(((w or 256), (h or 256), bits, drawing[at:at + size]))
    group = resource(exe, 14, "MAINICON")
    _, kind, entries = struct.unpack_from("<HHH", group)
    expect("main icon group kind (icon)", kind, 1)
    got = []
    for i in range(entries):
        w, h, _, _, _, bits, size, ident = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        image = resource(exe, 3, ident)
        got.append(((w or 256), (h or 256), bits, image[:size]))
    expect("icon images (width, height, bits)", [g[:3] for g in got], [w[:3] for w in wanted])
    expect("icon images the same bytes as corvanti.ico", [g[3] == w[3] for g, w in zip(got, wanted)],
           [True] * len(wanted))
    expect("number of icon images", len(got), 9)

    if failures:
        print(f"{exe}: {len(failures)} check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
