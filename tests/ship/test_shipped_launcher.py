"""What the shipping recipe of docs/PUBLISHING.md hands a studio: the signed,
stripped Windows launcher with its debug file and version resource, and the
stripped Linux launcher with the runtime libraries the guide lists.

scripts/test.sh runs these after the recipe, naming what to check:
  ZRK_SHIP_EXE           the signed ZRKLauncher.exe
  ZRK_SHIP_UNSIGNED_EXE  the build's own (stripped, unsigned) ZRKLauncher.exe,
                         with its debug file beside it
  ZRK_SHIP_CA            the CA file that osslsigncode verify trusts for it and
                         for its time stamp
  ZRK_SHIP_COMPANY       the ZRK_COMPANY the recipe sets
  ZRK_SHIP_PRODUCT       its ZRK_PRODUCT (default ZRK)
  ZRK_SHIP_NEXT_EXE      another signed exe, built with ZRK_COMPANY set to
  ZRK_SHIP_NEXT_COMPANY  this
  ZRK_SHIP_LINUX         the linux-release ZRKLauncher
A test whose file is not named is skipped."""

import os
import re
import shutil
import struct
import subprocess
import tempfile
import zlib

import pytest

REPO_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MINGW = "x86_64-w64-mingw32-"


def env_path(name):
    path = os.environ.get(name)
    if not path:
        pytest.skip(name + " is not set")
    assert os.path.isfile(path), path
    return path


def run(*cmd):
    return subprocess.run(list(cmd), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          check=False).stdout.decode(errors="replace")


# --- reading the files -----------------------------------------------------------

def section_names(path, objdump):
    names = []
    for line in run(objdump, "-h", path).splitlines():
        parts = line.split()
        if len(parts) > 2 and parts[0].isdigit():
            names.append(parts[1])
    assert names, "no sections read from " + path
    return names


def debuglink(path, objcopy):
    """The file name and CRC that the program's .gnu_debuglink names."""
    work = tempfile.mkdtemp()
    out = os.path.join(work, "link")
    try:
        # objcopy always writes an output file, also when it only dumps.
        subprocess.run([objcopy, "--dump-section", ".gnu_debuglink=" + out, path,
                        os.path.join(work, "copy")],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(out, "rb") as f:
            data = f.read()
    finally:
        shutil.rmtree(work)
    name = data[:data.index(b"\0")].decode()
    (crc,) = struct.unpack("<I", data[-4:])
    return name, crc


def pe_version_strings(path):
    """The StringFileInfo texts of a PE file's version resource."""
    with open(path, "rb") as f:
        pe = f.read()
    (lfanew,) = struct.unpack_from("<I", pe, 0x3C)
    assert pe[lfanew:lfanew + 4] == b"PE\0\0"
    coff = lfanew + 4
    sections, opt_size = struct.unpack_from("<H", pe, coff + 2)[0], struct.unpack_from("<H", pe, coff + 16)[0]
    opt = coff + 20
    assert struct.unpack_from("<H", pe, opt)[0] == 0x20B, "not a PE32+ file"
    res_rva, _ = struct.unpack_from("<II", pe, opt + 112 + 2 * 8)
    table = []
    for i in range(sections):
        _, vsize, vaddr, raw_size, raw_ptr = struct.unpack_from("<8sIIII", pe, opt + opt_size + 40 * i)
        table.append((vaddr, max(vsize, raw_size), raw_ptr))

    def offset(rva):
        for vaddr, size, raw_ptr in table:
            if vaddr <= rva < vaddr + size:
                return rva - vaddr + raw_ptr
        raise AssertionError("RVA %#x is in no section" % rva)

    base = offset(res_rva)

    def entries(dir_off):
        named, ids = struct.unpack_from("<HH", pe, base + dir_off + 12)
        for i in range(named + ids):
            ident, target = struct.unpack_from("<II", pe, base + dir_off + 16 + 8 * i)
            yield ident, target

    def first(dir_off, want=None):
        for ident, target in entries(dir_off):
            if want is None or ident == want:
                return target
        raise AssertionError("no resource %r" % want)

    lang_dir = first(first(0, 16) & 0x7FFFFFFF, 1) & 0x7FFFFFFF
    data_rva, data_size = struct.unpack_from("<II", pe, base + first(lang_dir))
    blob = pe[offset(data_rva):offset(data_rva) + data_size]

    def node(at):
        length, value_length, kind = struct.unpack_from("<HHH", blob, at)
        end = blob.index(b"\0\0", at + 6)
        while (end - at - 6) % 2:
            end = blob.index(b"\0\0", end + 1)
        key = blob[at + 6:end].decode("utf-16-le")
        pos = (end + 2 + 3) & ~3
        value_bytes = value_length * 2 if kind == 1 else value_length
        value = blob[pos:pos + value_bytes]
        pos = (pos + value_bytes + 3) & ~3
        children = []
        while pos < at + length:
            child, size = node(pos)
            children.append(child)
            pos = (pos + size + 3) & ~3
        return (key, value, children), length

    strings = {}
    root, _ = node(0)
    for key, _, tables in root[2]:
        if key == "StringFileInfo":
            for _, _, values in tables:
                for name, value, _ in values:
                    strings[name] = value.decode("utf-16-le").rstrip("\0")
    return strings


# --- the Windows launcher --------------------------------------------------------

def test_the_signature_verifies_and_a_changed_byte_breaks_it(tmp_path):
    exe = env_path("ZRK_SHIP_EXE")
    ca = env_path("ZRK_SHIP_CA")
    out = run("osslsigncode", "verify", "-CAfile", ca, "-TSA-CAfile", ca, "-in", exe)
    assert "Signature verification: ok" in out, out
    # Time-stamped (by the run's local time-stamping server), so the
    # signature outlives the certificate.
    assert "Timestamp Server Signature verification: ok" in out, out

    changed = str(tmp_path / "changed.exe")
    shutil.copyfile(exe, changed)
    with open(changed, "r+b") as f:
        f.seek(os.path.getsize(changed) // 3)
        byte = f.read(1)
        f.seek(-1, os.SEEK_CUR)
        f.write(bytes([byte[0] ^ 0xFF]))
    proc = subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-TSA-CAfile", ca, "-in", changed],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    assert proc.returncode != 0, proc.stdout.decode(errors="replace")


def test_the_exe_ships_stripped_and_names_its_debug_file():
    exe = env_path("ZRK_SHIP_EXE")
    unsigned = env_path("ZRK_SHIP_UNSIGNED_EXE")
    debug = unsigned + ".debug"
    names = section_names(exe, MINGW + "objdump")
    assert [n for n in names if n.startswith(".debug")] == []
    assert ".gnu_debuglink" in names

    name, crc = debuglink(exe, MINGW + "objcopy")
    assert name == os.path.basename(debug)
    with open(debug, "rb") as f:
        assert crc == zlib.crc32(f.read())
    # A crash address in the launcher's own code turns into its source line,
    # as the guide tells a studio to read one.
    assert ".debug_info" in section_names(debug, MINGW + "objdump")
    symbols = [line.split() for line in run(MINGW + "nm", debug).splitlines()]
    entry = [parts[0] for parts in symbols if len(parts) == 3 and parts[2] == "wWinMain"]
    assert len(entry) == 1, "wWinMain not in the debug file's symbols"
    where = run(MINGW + "addr2line", "-f", "-C", "-e", debug, "0x" + entry[0]).splitlines()
    assert where[0] == "wWinMain"
    assert re.search(r"src/app/main_win32\.cpp:\d+", where[1]), where
    # Signing came after stripping: the signed file is the stripped one plus
    # its signature.
    assert os.path.getsize(exe) > os.path.getsize(unsigned)
    assert section_names(unsigned, MINGW + "objdump") == names


# The recipe's exe, and the next launcher, built with a company name beyond
# ASCII (the resource compiler must read the settings as UTF-8).
@pytest.mark.parametrize("exe_var, company_var", [("ZRK_SHIP_EXE", "ZRK_SHIP_COMPANY"),
                                                  ("ZRK_SHIP_NEXT_EXE", "ZRK_SHIP_NEXT_COMPANY")])
def test_the_version_resource_names_the_studio_and_the_game(exe_var, company_var):
    exe = env_path(exe_var)
    company = os.environ.get(company_var)
    if not company:
        pytest.skip(company_var + " is not set")
    strings = pe_version_strings(exe)
    assert strings["CompanyName"] == company
    assert strings["ProductName"] == os.environ.get("ZRK_SHIP_PRODUCT", "ZRK")
    assert strings["OriginalFilename"] == "ZRKLauncher.exe"


# --- the Linux launcher ----------------------------------------------------------

def documented_linux_libraries():
    with open(os.path.join(REPO_ROOT, "docs", "PUBLISHING.md"), encoding="utf-8") as f:
        text = f.read()
    start = text.index("<!-- linux runtime libraries")
    return text[start:text.index("<!-- end of linux runtime libraries", start)]


def test_the_linux_launcher_ships_stripped_with_the_documented_libraries():
    binary = env_path("ZRK_SHIP_LINUX")
    names = section_names(binary, "objdump")
    assert [n for n in names if n.startswith(".debug") or n == ".symtab"] == []
    name, crc = debuglink(binary, "objcopy")
    assert name == os.path.basename(binary) + ".debug"
    with open(binary + ".debug", "rb") as f:
        assert crc == zlib.crc32(f.read())

    needed = [line.split("[")[1].rstrip("]") for line in run("readelf", "-d", binary).splitlines()
              if "(NEEDED)" in line]
    assert needed, "no NEEDED entries read"
    documented = documented_linux_libraries()
    assert [lib for lib in needed if "`%s`" % lib not in documented] == []

    # The newest symbol version it needs of each library is the one the guide
    # gives: a newer one would shut out distributions the guide names.
    symbols = run("objdump", "-T", binary)
    versions = {}
    for name in re.findall(r"\b(GLIBC|GLIBCXX|CXXABI|OPENSSL)_([0-9.]+)\b", symbols):
        number = tuple(int(p) for p in name[1].split("."))
        versions[name[0]] = max(versions.get(name[0], number), number)
    assert set(versions) == {"GLIBC", "GLIBCXX", "CXXABI", "OPENSSL"}
    curl = set(re.findall(r"\bCURL_[A-Z0-9_]+\b", symbols))
    assert curl and [v for v in curl if "`%s`" % v not in documented] == []
    for prefix, number in versions.items():
        text = "`%s_%s`" % (prefix, ".".join(str(p) for p in number))
        assert text in documented, "the binary needs %s, the guide says otherwise" % text
