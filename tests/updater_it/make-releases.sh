#!/usr/bin/env bash
# Builds the release trees the open engine's integration tests update from, below the folder the
# test servers serve (SERVERS/www/<tree>/), signed with key pairs made here by minisign.
#   make-releases.sh PUBLISH SERVERS LAUNCHER_EXE ENGINE_DLL
#
# SERVERS/releases/ keeps what the tests compare with:
#   release.pub, other.pub      the second line is what Updexis.ini carries as PublicKey
#   builds/<build>/             each build folder, named in UTF-8 as on any Linux host; publish
#                               writes its names in code page 936, and the installation must end
#                               up with the same files, since Wine shows a code page 936 name as
#                               its UTF-8 host name
# Trees: r10 (1.0 current), rel (1.0, then 1.1 current, trial 1.1 open, next 1.2), rel12 (1.2
# current, the next of rel), self (1.0 with the launcher and the engine), names (1.0 with a
# Chinese folder and file name that breaks apart unless converted), pipe with p10 and p11
# (1.0, 1.1, 1.2 published one after another, and the tree after each), expired, badsig
# (r10 with its index changed after signing), otherkey (r10 signed by a key no installation
# has), damaged (rel with the object of new.dat damaged at the same size), escape (a manifest
# path leaving the folder, written by hand since publish refuses it), kinds10 and kinds (k10,
# then k11 current: a file of k10 is a folder in k11 and a folder of k10 a file), many10 and
# many (m10, then m11 current: 300 small files and 4 large ones, every one changed), chunks10
# and chunks (c10, then c11 current, every file of 1,000 bytes or more published in chunks of
# 1/4/16 KiB: a 3 MB pack with three runs rewritten and 100 KB inserted, a file of one chunk
# changed), chunks12 (chunks, then c12 current: one more run of the pack rewritten), chunksnext
# (c10 current, c11 its next), chunkscut (chunks with the pack of c11's new chunks cut to half its
# length), chunkssizes (chunks10, then c11 current cut with other sizes, 2/8/32 KiB).
set -euo pipefail
publish=${1:?publish binary}
servers=${2:?server folder}
launcher=${3:?launcher executable}
engine=${4:?engine library}

fail() { echo "error: $*" >&2; exit 1; }
[ -x "$publish" ] || fail "the host publish tool is missing at $publish (build it: scripts/build.sh host)"
command -v minisign >/dev/null || fail "minisign is missing (run scripts/setup.sh)"
[ -d "$servers/www" ] || fail "the server folder $servers/www is missing (fixture release_servers)"
[ -f "$launcher" ] || fail "the launcher is missing at $launcher"
[ -f "$engine" ] || fail "the engine is missing at $engine"

work=$servers/releases
www=$servers/www
rm -rf "$work"
for tree in r10 rel rel12 self names pipe p10 p11 expired badsig otherkey damaged escape kinds10 kinds many10 many \
  chunks10 chunks chunks12 chunksnext chunkscut chunkssizes; do
  rm -rf "${www:?}/$tree"
done
mkdir -p "$work/builds"

minisign -G -f -W -p "$work/release.pub" -s "$work/release.key" >/dev/null
minisign -G -f -W -p "$work/other.pub" -s "$work/other.key" >/dev/null

# Content that is the same for every run of this script, so a failure can be repeated: bytes of
# a seeded generator, not /dev/urandom.
bytes() {  # bytes SEED COUNT FILE
  python3 -c 'import random,sys; r=random.Random(sys.argv[1]); sys.stdout.buffer.write(r.randbytes(int(sys.argv[2])))' \
    "$1" "$2" >"$3"
}
# Text of seeded hex digits: it deflates to about half, so its compressed object still takes many
# reads and writes to inflate.
hex_text() {  # hex_text SEED COUNT FILE
  python3 -c 'import random,sys; r=random.Random(sys.argv[1]); sys.stdout.write("".join(r.choice("0123456789abcdef") for _ in range(int(sys.argv[2]))))' \
    "$1" "$2" >"$3"
}
make_build() {  # make_build NAME CONFIG_TEXT: the 1.0 files, config.ini holding CONFIG_TEXT
  local b=$work/builds/$1
  mkdir -p "$b/Game/Data/maps/town"
  bytes common 1500000 "$b/Game/Data/common.pak"
  bytes map01 300000 "$b/Game/Data/maps/town/map01.dat"
  printf 'readme of the sample game\r\n' >"$b/Game/Data/说明.txt"
  printf '%s\r\n' "$2" >"$b/Game/Data/config.ini"
}
make_build b10 "version=1.0"
bytes old 120000 "$work/builds/b10/Game/Data/old.dat"

make_build b11 "version=1.1 with a longer line"
bytes new 250000 "$work/builds/b11/Game/Data/new.dat"

make_build b12 "version=1.2"
bytes new 250000 "$work/builds/b12/Game/Data/new.dat"
bytes extra 200000 "$work/builds/b12/Game/Data/extra.dat"
hex_text table 1200000 "$work/builds/b12/Game/Data/table.txt"

make_build trial "version=trial"
bytes trial 100000 "$work/builds/trial/Game/Data/trial.dat"

cp -a "$work/builds/b10" "$work/builds/self"
cp "$launcher" "$work/builds/self/Launcher.exe"
cp "$engine" "$work/builds/self/Updexis.dll"

# Written as they are, the UTF-8 bytes of "技能1" read as code page 936 end in a lead byte
# followed by "1", which is no character: the installation could not create the file.
cp -a "$work/builds/b10" "$work/builds/names"
mkdir -p "$work/builds/names/Game/Data/地图"
bytes skill 70000 "$work/builds/names/Game/Data/地图/技能1.dat"

# The file Game/Data/old.pak of k10 is a folder holding inner.dat in k11, and the folder
# Game/Data/说明 of k10 (a file in it, one more in a folder of its own) is a file in k11.
cp -a "$work/builds/b10" "$work/builds/k10"
bytes oldpak 60000 "$work/builds/k10/Game/Data/old.pak"
mkdir -p "$work/builds/k10/Game/Data/说明/sub"
printf 'a\r\n' >"$work/builds/k10/Game/Data/说明/a.txt"
printf 'b\r\n' >"$work/builds/k10/Game/Data/说明/sub/b.txt"
cp -a "$work/builds/b11" "$work/builds/k11"
mkdir -p "$work/builds/k11/Game/Data/old.pak"
bytes inner 70000 "$work/builds/k11/Game/Data/old.pak/inner.dat"
printf 'now a file\r\n' >"$work/builds/k11/Game/Data/说明"

# 300 small files in ten folders and four large ones, all of other content in m11 than in m10.
many() {  # many BUILD SEED
  python3 - "$work/builds/$1/Game/Data" "$2" <<'PY'
import os, random, sys
data, r = sys.argv[1], random.Random(sys.argv[2])
for i in range(300):
    folder = os.path.join(data, 'many', 'f%d' % (i % 10))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, 'small%03d.dat' % i), 'wb') as f:
        f.write(r.randbytes(r.randint(100, 4000)))
for i in range(1, 5):
    with open(os.path.join(data, 'big%d.pak' % i), 'wb') as f:
        f.write(r.randbytes(1000000))
PY
}
cp -a "$work/builds/b10" "$work/builds/m10"
many m10 m10
cp -a "$work/builds/b11" "$work/builds/m11"
many m11 m11
# A game pack: c11 rewrites three runs of 20,000 bytes of c10's and inserts 100,000 bytes in the
# middle, which shifts every byte after it; one.dat is one chunk (below the smallest cut).
cp -a "$work/builds/b10" "$work/builds/c10"
bytes world 3000000 "$work/builds/c10/Game/Data/world.pak"
bytes one10 1010 "$work/builds/c10/Game/Data/one.dat"
cp -a "$work/builds/b11" "$work/builds/c11"
python3 - "$work/builds/c10/Game/Data/world.pak" "$work/builds/c11/Game/Data/world.pak" <<'PY'
import random, sys
data = bytearray(open(sys.argv[1], 'rb').read())
r = random.Random('edits')
for at in (400000, 1400000, 2400000):
    data[at:at + 20000] = r.randbytes(20000)
data[1900000:1900000] = r.randbytes(100000)
open(sys.argv[2], 'wb').write(data)
PY
bytes one11 1010 "$work/builds/c11/Game/Data/one.dat"
# c12: one more run of 10,000 bytes of the pack rewritten.
cp -a "$work/builds/c11" "$work/builds/c12"
printf 'version=1.2\r\n' >"$work/builds/c12/Game/Data/config.ini"
python3 - "$work/builds/c12/Game/Data/world.pak" <<'PY'
import random, sys
data = bytearray(open(sys.argv[1], 'rb').read())
data[2000000:2010000] = random.Random('edit12').randbytes(10000)
open(sys.argv[1], 'wb').write(data)
PY

pub() {  # pub TREE BUILD VERSION NUMBER [publish options]
  local tree=$1 build=$2 version=$3 number=$4
  shift 4
  "$publish" build --from "$work/builds/$build" --to "$www/$tree" --product "Sample Game" --version "$version" \
    --number "$number" --key "$work/release.key" "$@" >"$work/publish-$tree.log" 2>&1 ||
    fail "publish $tree $version: $(cat "$work/publish-$tree.log")"
}
sign() {  # sign TREE [KEY]: a new signature of the tree's index
  rm -f "$www/$1/index.txt.minisig"
  minisign -S -s "${2:-$work/release.key}" -m "$www/$1/index.txt" >/dev/null
}

pub r10 b10 main 1.0 --current --title "Sample Game"

pub rel b10 main 1.0 --current --title "Sample Game"
pub rel b11 main 1.1 --current
pub rel trial trial 1.1 --open 1 --title "Trial version"
pub rel b12 main-1.2 1.2 --next --open 0 --title "Sample Game 1.2"

# Above every serial of rel: it follows rel on the same installation.
pub rel12 b12 main 1.2 --current --title "Sample Game" --serial 20

pub self self main 1.0 --current --title "Sample Game" --launcher Launcher.exe --engine Updexis.dll

pub names names main 1.0 --current --title "Sample Game"

pub kinds k10 main 1.0 --current --title "Sample Game"
cp -a "$www/kinds" "$www/kinds10"
pub kinds k11 main 1.1 --current

pub many m10 main 1.0 --current --title "Sample Game"
cp -a "$www/many" "$www/many10"
pub many m11 main 1.1 --current

chunked=(--chunk-above 1000 --chunk-sizes 1024/4096/16384)
pub chunks c10 main 1.0 --current --title "Sample Game" "${chunked[@]}"
cp -a "$www/chunks" "$www/chunks10"
cp -a "$www/chunks" "$www/chunkssizes"
pub chunks c11 main 1.1 --current "${chunked[@]}"
pub chunkssizes c11 main 1.1 --current --chunk-above 1000 --chunk-sizes 2048/8192/32768
cp -a "$www/chunks" "$www/chunks12"
pub chunks12 c12 main 1.2 --current "${chunked[@]}"
pub chunksnext c10 main 1.0 --current --title "Sample Game" "${chunked[@]}"
pub chunksnext c11 main-1.1 1.1 --next --open 0 --title "Sample Game 1.1" "${chunked[@]}"

# A release pipeline's three versions in one tree, with the tree as it stood after each publish:
# p10 (1.0), p11 (1.1), pipe (1.2 current, its new objects deflate-compressed).
pub pipe b10 main 1.0 --current --title "Sample Game"
cp -a "$www/pipe" "$www/p10"
pub pipe b11 main 1.1 --current
cp -a "$www/pipe" "$www/p11"
pub pipe b12 main 1.2 --current --compress

cp -a "$www/r10" "$www/expired"
sed -i 's/^expires=.*/expires=2020-01-01T00:00:00Z/' "$www/expired/index.txt"
sign expired

cp -a "$www/r10" "$www/badsig"
sed -i 's/^serial=.*/serial=99/' "$www/badsig/index.txt"

cp -a "$www/r10" "$www/otherkey"
sign otherkey "$work/other.key"

cp -a "$www/rel" "$www/damaged"
hash=$(sha256sum "$work/builds/b11/Game/Data/new.dat" | cut -d' ' -f1)
object=$www/damaged/objects/${hash:0:2}/$hash
[ -f "$object" ] || fail "no object of new.dat in $www/damaged"
# One byte changed in place: the size stays right, the hash does not.
printf '\xff' | dd of="$object" bs=1 seek=1000 conv=notrunc status=none
[ "$(sha256sum "$object" | cut -d' ' -f1)" != "$hash" ] || fail "the object of the damaged tree is still whole"

# The pack that holds c11's new chunks of world.pak, cut to half: every range of its second half
# is past its end.
cp -a "$www/chunks" "$www/chunkscut"
pack=$(python3 - "$www/chunkscut" "$www/chunks10" "$(sha256sum "$work/builds/c11/Game/Data/world.pak" | cut -d' ' -f1)" <<'PY'
import os, re, sys, zlib
tree, before, content = sys.argv[1:]
def obj(root, h):
    return os.path.join(root, 'objects', h[:2], h)
index = open(os.path.join(tree, 'index.txt'), encoding='latin-1').read()
current = re.search(r'^current=(\S+)', index, re.M).group(1)
manifest = re.search(r'^version=%s \S+ (\S+)' % re.escape(current), index, re.M).group(1)
text = open(os.path.join(tree, 'manifests', manifest + '.txt'), encoding='latin-1').read()
line = re.search(r'^chunks=%s (\S+) \S+ (\S)' % content, text, re.M)
listed = open(obj(tree, line.group(1)) + ('.z' if line.group(2) == 'z' else ''), 'rb').read()
if line.group(2) == 'z':
    listed = zlib.decompress(listed)
sizes = {}
for seg in re.finditer(r'^segment=\S+ \S+ \S+ (\S+) (\d+) (\d+) (\S)', listed.decode(), re.M):
    pack, offset, stored, flags = seg.group(1), int(seg.group(2)), int(seg.group(3)), seg.group(4)
    with open(obj(tree, pack), 'rb') as f:
        f.seek(offset)
        piece = f.read(stored)
    for at in re.finditer(r'^at=(\S+) ', (zlib.decompress(piece) if flags == 'z' else piece).decode(), re.M):
        if not os.path.exists(obj(before, at.group(1))):
            sizes[at.group(1)] = os.path.getsize(obj(tree, at.group(1)))
print(max(sizes, key=sizes.get))
PY
)
[ -f "$www/chunkscut/objects/${pack:0:2}/$pack" ] || fail "no new chunk pack of world.pak in $www/chunkscut"
cut=$www/chunkscut/objects/${pack:0:2}/$pack
truncate -s $(($(stat -c %s "$cut") / 2)) "$cut"

# A manifest whose one path climbs out of the installation; everything else as publish writes it.
e=$www/escape
mkdir -p "$e/manifests"
printf 'outside the installation\r\n' >"$work/escape.txt"
ohash=$(sha256sum "$work/escape.txt" | cut -d' ' -f1)
mkdir -p "$e/objects/${ohash:0:2}"
cp "$work/escape.txt" "$e/objects/${ohash:0:2}/$ohash"
chash=$(sha256sum "$work/builds/b10/Game/Data/config.ini" | cut -d' ' -f1)
mkdir -p "$e/objects/${chash:0:2}"
cp "$work/builds/b10/Game/Data/config.ini" "$e/objects/${chash:0:2}/$chash"
{
  printf 'format=1\nversion=main\nnumber=1.0\n'
  printf 'file=%s %s - Game\\Data\\config.ini\n' "$chash" "$(stat -c %s "$work/builds/b10/Game/Data/config.ini")"
  printf 'file=%s %s - Game\\..\\..\\escaped.txt\n' "$ohash" "$(stat -c %s "$work/escape.txt")"
} >"$work/escape-manifest.txt"
mhash=$(sha256sum "$work/escape-manifest.txt" | cut -d' ' -f1)
cp "$work/escape-manifest.txt" "$e/manifests/$mhash.txt"
{
  printf 'format=1\nproduct=Sample Game\nserial=1\nexpires=%s\ncurrent=main\n' "$(date -u -d '+30 days' +%Y-%m-%dT%H:%M:%SZ)"
  printf 'version=main 1.0 %s %s 1 Sample Game\n' "$mhash" "$(stat -c %s "$work/escape-manifest.txt")"
} >"$e/index.txt"
sign escape

# The trees publish wrote must pass its own check; the hand-made ones must not.
for tree in r10 rel rel12 self names pipe p10 p11 kinds10 kinds many10 many chunks10 chunks chunks12 chunksnext chunkssizes; do
  "$publish" check --tree "$www/$tree" --pubkey "$work/release.pub" --product "Sample Game" >"$work/check-$tree.log" 2>&1 ||
    fail "publish check of $tree: $(cat "$work/check-$tree.log")"
done
for tree in expired badsig otherkey damaged escape chunkscut; do
  if "$publish" check --tree "$www/$tree" --pubkey "$work/release.pub" --product "Sample Game" >"$work/check-$tree.log" 2>&1; then
    fail "publish check passed the faulty tree $tree"
  fi
done
echo "release trees in $www: r10 rel rel12 self names pipe p10 p11 expired badsig otherkey damaged escape kinds10 kinds many10 many chunks10 chunks chunks12 chunksnext chunkscut chunkssizes"
