// --list and --drives: directory listings for scripts, judged by a real JSON parser and by the
// Sleuth Kit (fls, fsstat) on images made by mtools; names with quotes, backslashes, control
// characters and code page 437 glyphs patched into their slots; exit codes and usage errors.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "scratch_dir.h"

namespace {

using testdata::CommandResult;
using testdata::runCommand;
constexpr auto quote = testdata::shellQuote;

const std::string binary = DIRBOX_BINARY;

struct Volume {
    const char* name;
    const char* mkfs; // mkfs.fat options; the image and its size in KiB follow
    const char* size;
    const char* root; // the drive's root as --list takes it
};
const Volume volumes[] = {
    {"FAT12", "-C -F 12", "1440", "A:\\"},
    {"FAT16", "-C -F 16 -s 4", "20000", "C:\\"},
    {"FAT32", "-C -F 32 -s 1", "40000", "C:\\"},
};

// The tree of every image: long names, twelve levels of directories, files deleted with and
// without long names, and names patched into their slots that JSON must escape ('#' becomes a
// quote, '%' a backslash, '@' U+0001 and '^' U+0085 in a long name; "CPXNAME.TXT" gets code page
// 437 bytes in its short name).
const char* const makeImage = R"(set -e
export MTOOLS_SKIP_CHECK=1 TZ=UTC
I=img
mkfs.fat $MKFS -n LISTED -i 12345678 $I $SIZE >/dev/null
mkdir -p src && cd src
echo hello >readme.txt
head -c 9000 /dev/urandom >long.bin
head -c 1234 /dev/urandom >odd.txt
echo cp >CPXNAME.TXT
cd ..
mmd -i $I ::/DOS '::/Long directory name' ::/D1 ::/D1/D2 ::/D1/D2/D3 ::/D1/D2/D3/D4 \
  ::/D1/D2/D3/D4/D5 ::/D1/D2/D3/D4/D5/D6 ::/D1/D2/D3/D4/D5/D6/D7 ::/D1/D2/D3/D4/D5/D6/D7/D8 \
  ::/D1/D2/D3/D4/D5/D6/D7/D8/D9 ::/D1/D2/D3/D4/D5/D6/D7/D8/D9/D10 \
  ::/D1/D2/D3/D4/D5/D6/D7/D8/D9/D10/D11 ::/D1/D2/D3/D4/D5/D6/D7/D8/D9/D10/D11/D12
mcopy -i $I src/readme.txt ::/DOS/README.TXT
mcopy -i $I src/long.bin '::/Long directory name/A file with a long name.bin'
mcopy -i $I src/odd.txt '::/DOS/Odd #q %b @c ^d.txt'
mcopy -i $I src/CPXNAME.TXT ::/DOS/CPXNAME.TXT
mcopy -i $I src/readme.txt ::/D1/D2/D3/D4/D5/D6/D7/D8/D9/D10/D11/D12/bottom.txt
mcopy -i $I src/long.bin '::/DOS/Deleted with a long name.bin'
mcopy -i $I src/readme.txt ::/GONE.TXT
mdel -i $I '::/DOS/Deleted with a long name.bin' ::/GONE.TXT
python3 - <<'EOF'
data = bytearray(open('img', 'rb').read())
swap = {b'#\0': b'"\0', b'%\0': b'\\\0', b'@\0': b'\x01\0', b'^\0': b'\x85\0'}
offsets = [1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30]
for at in range(0, len(data), 32):
    slot = data[at:at + 32]
    if slot[11] == 0x0F and slot[0] != 0xE5:
        for o in offsets:
            pair = bytes(slot[o:o + 2])
            if pair in swap:
                data[at + o:at + o + 2] = swap[pair]
    elif slot[0:11] == b'CPXNAME TXT':
        data[at:at + 11] = b'CP\x80\x9c\xe1ME TXT'
open('img', 'wb').write(data)
EOF
)";

// Judges out.jsonl (what --list wrote) against fls and fsstat on the same image: every line a
// JSON object in strict UTF-8 with no raw control character, every record fls lists there with
// the same deleted mark (the records' places turned into fls's numbers), the long names equal,
// and the patched names and the sizes as made.
const char* const judgeListing = R"(
import json, re, subprocess, sys
image, recursive, deleted = sys.argv[1], sys.argv[2] == '1', sys.argv[3] == '1'
text = open('out.jsonl', 'rb').read().decode('utf-8')
for ch in text:
    assert not (ord(ch) < 0x20 and ch != '\n') and not (0x7F <= ord(ch) <= 0x9F), repr(ch)
objects = [json.loads(line) for line in text.splitlines()]
assert objects, 'nothing listed'
fsstat = subprocess.run(['fsstat', image], capture_output=True, text=True).stdout
data_area = int(re.search(r'Data Area: (\d+)', fsstat).group(1))
per_sector = int(re.search(r'Sector Size: (\d+)', fsstat).group(1)) // 32
args = ['fls', '-p'] + (['-r'] if recursive else []) + [image]
fls = {}
for line in subprocess.run(args, capture_output=True).stdout.decode('utf-8', 'replace').splitlines():
    m = re.match(r'^(\S)/(\S) (\* )?(\d+)(\(realloc\))?:\t(.*)$', line)
    if m and not m.group(6).split('/')[-1].startswith('$'):
        if m.group(3) and not deleted:
            continue
        fls[int(m.group(4))] = (bool(m.group(3)), m.group(6))
mine = {}
for o in objects:
    for key in ('path', 'name', 'attributes', 'size', 'written', 'created', 'accessed',
                'start_cluster', 'first_sector', 'entry_sector', 'entry_offset'):
        assert key in o, (key, o)
    assert ('deleted' in o) == deleted, o
    if o['name'] in ('.', '..'):
        continue
    inode = (o['entry_sector'] - data_area) * per_sector + o['entry_offset'] // 32 + 3
    mine[inode] = o
assert sorted(mine) == sorted(fls), (sorted(mine), sorted(fls))
for inode, (gone, name) in fls.items():
    o = mine[inode]
    assert o.get('deleted', False) == gone, (o, name)
    last = name.split('/')[-1]
    if o['long_name'] is not None and last.isascii() and last.isprintable() and '"' not in last:
        assert o['long_name'] == last, (o, name)
    if o['attributes'] != 'V' and o['start_cluster'] != 0:
        assert o['first_sector'] is not None and o['first_sector'] >= data_area, o
by_long = {o['long_name']: o for o in objects if o['long_name']}
by_name = {o['name']: o for o in objects}
if recursive:
    odd = by_long.get('Odd "q \\b \x01c \x85d.txt')
    assert odd and odd['size'] == 1234 and odd['attributes'] == 'A', by_long.keys()
    assert 'CP\u00c7\u00a3\u00dfME.TXT' in by_name, by_name.keys()
    assert by_name['README.TXT']['size'] == 6
    assert re.match(r'^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$', by_name['README.TXT']['written'])
if deleted and recursive:
    gone = by_long['Deleted with a long name.bin']
    assert gone['deleted'] and gone['name'].startswith('?') and gone['size'] == 9000, gone
    assert by_name['?ONE.TXT']['deleted']
if recursive:
    assert any(o['path'].endswith('\\D12\\BOTTOM.TXT') for o in objects)
    assert by_long['A file with a long name.bin']['size'] == 9000
print(len(objects))
)";

class Listing : public testdata::ScratchDirTest {
  protected:
    Listing() : ScratchDirTest("listing") {}

    void write(const std::string& name, const std::string& text) {
        std::ofstream(path(name), std::ios::binary) << text;
    }

    void make(const Volume& v) {
        sh("rm -f img");
        write("make.sh", makeImage);
        write("judge.py", judgeListing);
        sh(std::string("MKFS='") + v.mkfs + "' SIZE=" + v.size + " bash make.sh");
    }

    // Runs Python `code` in the folder; an assertion that fails fails the test.
    void python(const std::string& code) {
        write("check.py", code);
        sh("python3 check.py");
    }

    // --list with `options` into out.jsonl, standard error into err.txt.
    int list(const std::string& options, const std::string& faults = "") {
        std::string env = faults.empty() ? "" : "DIRBOX_FAULTS=" + quote(faults) + " ";
        return runCommand("cd " + quote(dir.string()) + " && ( TZ=UTC " + env + quote(binary) +
                          " " + options + " img >out.jsonl 2>err.txt </dev/null )")
            .status;
    }

    std::string file(const std::string& name) {
        return runCommand("cat " + quote(path(name))).output;
    }
};

TEST_F(Listing, AgreesWithTheSleuthKitOnEveryVolumeType) {
    struct Case {
        const char* where; // below the root
        bool recursive;
        bool deleted;
    };
    const Case cases[] = {
        {"", false, false},
        {"", true, false},
        {"", true, true},
        {"DOS", false, true},
    };
    for (const Volume& v : volumes) {
        SCOPED_TRACE(v.name);
        make(v);
        for (const Case& c : cases) {
            std::string path = std::string(v.root) + c.where;
            std::string options = "--list " + quote(path) + (c.recursive ? " --recursive" : "") +
                                  (c.deleted ? " --deleted" : "");
            SCOPED_TRACE(options);
            ASSERT_EQ(list(options), 0) << file("err.txt");
            EXPECT_EQ(file("err.txt"), "");
            if (std::string(c.where).empty()) {
                sh(std::string("python3 judge.py img ") + (c.recursive ? "1 " : "0 ") +
                   (c.deleted ? "1" : "0"));
            } else {
                // fls lists a directory by its number; the subdirectory's own listing is judged
                // on the names it must hold.
                python(
                    "import json\nobjs = [json.loads(l) for l in "
                    "open('out.jsonl', encoding='utf-8')]\nnames = {o['name'] for o in objs}\n"
                    "assert {'.', '..', 'README.TXT', 'CP\\u00c7\\u00a3\\u00dfME.TXT'} <= names, "
                    "names\nassert sum(o['deleted'] for o in objs) == 1, objs\n");
            }
        }
    }
}

TEST_F(Listing, LongNamesStandInThePathAndAFileListsItself) {
    make(volumes[1]);
    ASSERT_EQ(list("--list 'c:/long directory name'"), 0) << file("err.txt");
    python("import json\nobjs = [json.loads(l) for l in open('out.jsonl')]\n"
           "assert [o['long_name'] for o in objs] == [None, None, 'A file with a long name.bin'], "
           "objs\nassert objs[2]['path'] == 'c:/long directory name\\\\AFILEW~1.BIN', objs[2]\n");
    ASSERT_EQ(list("--list 'C:\\DOS\\README.TXT'"), 0);
    sh("python3 -c \"import json; o = json.loads(open('out.jsonl').read()); "
       "assert o['size'] == 6 and o['path'] == 'C:\\\\DOS\\\\README.TXT', o\"");
}

TEST_F(Listing, ExitCodesAndUsageErrors) {
    make(volumes[1]);
    struct Case {
        const char* options;
        int status;
        const char* error; // in standard error
    };
    const Case cases[] = {
        {"--list 'C:\\Nothing'", 2, "C:\\Nothing: no such file or directory"},
        {"--list 'C:\\DOS\\README.TXT\\x'", 2, "no such file or directory"},
        {"--list 'Q:\\'", 2, "no such file or directory"},
        {"--recursive", 2, "--recursive goes with --list"},
        {"--list 'C:\\' --drives", 2, "only one of --drives, --list and --extract"},
        {"--list 'C:\\' --keys=Esc", 2, "--list runs without a screen"},
        // The directory's first sector cannot be read: named, the rest still listed.
        {"--list 'C:\\' --recursive", 1, "C:\\DOS\\: a part of the directory could not be read"},
    };
    // The sector where DOS's directory starts, from its own entry.
    ASSERT_EQ(list("--list 'C:\\DOS'"), 0);
    std::string sector =
        runCommand("cd " + quote(dir.string()) +
                   " && python3 -c \"import json; print(json.loads(open('out.jsonl')."
                   "readline())['first_sector'], end='')\"")
            .output;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        EXPECT_EQ(list(c.options, c.status == 1 ? "read:0x80:" + sector : ""), c.status)
            << file("err.txt");
        EXPECT_NE(file("err.txt").find(c.error), std::string::npos) << file("err.txt");
        if (c.status == 1) {
            EXPECT_NE(file("out.jsonl").find("BOTTOM.TXT"), std::string::npos);
        }
    }
}

// --drives on a partitioned disk and a floppy: each line's fields as sfdisk and fsstat see the
// volume.
TEST_F(Listing, DrivesAsTheSleuthKitSeesThem) {
    sh(R"(set -e
export MTOOLS_SKIP_CHECK=1
truncate -s 64M disk.img
printf 'label: dos\nstart=2048, size=40960, type=6\nstart=43008, size=81920, type=c\n' |
  sfdisk -q disk.img
mkfs.fat -F 16 -n FIRST -i 0000beef --offset 2048 disk.img 20480 >/dev/null
mkfs.fat -F 32 -s 1 -n 'SECOND ONE' -i cafe0001 --offset 43008 disk.img 40960 >/dev/null
mkfs.fat -C -F 12 -i 00c0ffee floppy.img 1440 >/dev/null
)");
    CommandResult r = runCommand("cd " + quote(dir.string()) + " && ( " + quote(binary) +
                                 " --drives floppy.img disk.img 2>err.txt )");
    ASSERT_EQ(r.status, 0) << r.output << file("err.txt");
    // Each field against the Sleuth Kit's view of the same volume.
    sh(quote(binary) + " --drives floppy.img disk.img >drives.txt");
    python("import re, subprocess\n"
           "lines = [l.split('\\t') for l in open('drives.txt').read().splitlines()]\n"
           "assert [l[0] for l in lines] == ['A:', 'C:', 'D:'], lines\n"
           "for letter, image, where, first, sectors, fat, cluster, label, serial in lines:\n"
           "    s = subprocess.run(['fsstat', '-o', first, image], capture_output=True, "
           "text=True).stdout\n"
           "    assert fat == re.search(r'File System Type: (\\S+)', s).group(1), (fat, s)\n"
           "    size = int(re.search(r'Sector Size: (\\d+)', s).group(1))\n"
           "    assert int(cluster) == int(re.search(r'Cluster Size: (\\d+)', s).group(1)), s\n"
           "    assert serial.replace('-', '').lower() == "
           "re.search(r'Volume ID: 0x(\\w+)', s).group(1).zfill(8), (serial, s)\n"
           "    boot = re.search(r'Volume Label \\(Boot Sector\\): (.*)', s).group(1).strip()\n"
           "    assert label == ('' if boot == 'NO NAME' else boot), (label, boot)\n"
           "    last = re.search(r'Total Range: 0 - (\\d+)', s).group(1)\n"
           "    assert int(sectors) == int(last) + 1, (sectors, last)\n"
           "assert lines[1][2] == 'primary partition 1 (type 0x06)' and lines[2][3] == '43008'\n"
           "assert lines[0][2] == 'floppy' and lines[0][1] == 'floppy.img'\n"
           "");
}

} // namespace
