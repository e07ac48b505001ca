#!/usr/bin/env bash
# publish mirror between two real web servers: from the test servers (SERVERS, their trees made
# by make-releases.sh) into the folder a second nginx serves (MIRRORS/www, started by
# scripts/test-servers.sh). Leaves MIRRORS/www/rel, chunks10 and chunks, the mirrors the Wine test
# updates from.
#   mirror-test.sh PUBLISH SERVERS MIRRORS
set -euo pipefail
publish=${1:?publish binary}
servers=${2:?server folder}
mirrors=${3:?mirror server folder}
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$servers/web.port" ] || fail "the source web server is not running ($servers)"
[ -f "$mirrors/web.port" ] || fail "the mirror web server is not running ($mirrors)"
src="http://127.0.0.1:$(cat "$servers/web.port")"
dst="http://127.0.0.1:$(cat "$mirrors/web.port")"
pub=$servers/releases/release.pub
www=$servers/www
out=$mirrors/www
log=$servers/nginx/access.log
work=$mirrors/work
rm -rf "$work" "${out:?}"/{rel,damaged,msrc,r10ftp,chunks10,chunks,chunkscut} "${www:?}"/{msrc,mchunks}
mkdir -p "$work"
mirror() { "$publish" mirror "$@" --pubkey "$pub" --product "Sample Game"; }
check() {
  "$publish" check --tree "$1" --pubkey "$pub" --product "Sample Game" >"$work/check.log" 2>&1 ||
    fail "publish check of $1: $(cat "$work/check.log")"
}
# The tree names of files below a tree's manifests/ and objects/.
tree_files() { (cd "$1" && find manifests objects -type f | sort); }
# The manifests and objects the versions of a tree's index name.
named_files() {
  local tree=$1 hash
  for hash in $(awk '/^version=/ { print $3 }' "$tree/index.txt"); do
    echo "manifests/$hash.txt"
    awk '/^file=/ { split($0, f, " "); sub(/^file=/, "", f[1]);
                    print "objects/" substr(f[1], 1, 2) "/" f[1] (f[3] ~ /z/ ? ".z" : "") }' \
      "$tree/manifests/$hash.txt"
  done | sort -u
}
header() {  # header URL NAME: the value of one header of the answer to a GET
  python3 - "$1" "$2" <<'PY'
import sys, urllib.request
with urllib.request.urlopen(sys.argv[1], timeout=10) as answer:
    print(answer.headers.get(sys.argv[2], ""))
PY
}

# A tree of four versions, mirrored whole; the mirror's server gives the cache headers of
# docs/nginx-release-tree.conf.
mirror "$src/rel/" "$out/rel" >"$work/rel.log" 2>&1 || fail "mirror of rel: $(cat "$work/rel.log")"
check "$out/rel"
[ "$(tree_files "$out/rel")" = "$(named_files "$www/rel")" ] || fail "the mirror of rel holds other files than its index names"
cmp -s "$out/rel/index.txt" "$www/rel/index.txt" && cmp -s "$out/rel/index.txt.minisig" "$www/rel/index.txt.minisig" ||
  fail "the index or its signature differs"
object=$(cd "$out/rel" && find objects -type f | head -n 1)
[ "$(header "$dst/rel/$object" Cache-Control)" = "public, max-age=31536000, immutable" ] || fail "no year's caching of $object"
[ "$(header "$dst/rel/index.txt" Cache-Control)" = "no-cache" ] || fail "the index may be cached unchecked"
[ -n "$(header "$dst/rel/index.txt.minisig" ETag)" ] || fail "the signature has no validator"

# A tampered object: refused by name, no index in the mirror.
hash=$(sha256sum "$servers/releases/builds/b11/Game/Data/new.dat" | cut -d' ' -f1)
if mirror "$src/damaged/" "$out/damaged" >"$work/damaged.log" 2>&1; then fail "the damaged tree was mirrored"; fi
grep -q "refused objects/${hash:0:2}/$hash " "$work/damaged.log" || fail "the object is not named: $(cat "$work/damaged.log")"
[ ! -e "$out/damaged/index.txt" ] && [ ! -e "$out/damaged/index.txt.minisig" ] || fail "an index was published"
[ ! -e "$out/damaged/objects/${hash:0:2}/$hash" ] || fail "the damaged object was stored"

# 1.0, then the same source at 1.1: the second run asks for the index, its signature and the
# files 1.1 added, nothing else.
cp -a "$www/p10" "$www/msrc"
mirror "$src/msrc/" "$out/msrc" >"$work/msrc1.log" 2>&1 || fail "first mirror of msrc: $(cat "$work/msrc1.log")"
cp -a "$www/p11/." "$www/msrc/"
comm -13 <(tree_files "$www/p10") <(tree_files "$www/p11") | sed 's|^|/msrc/|' >"$work/new.txt"
{ echo /msrc/index.txt; echo /msrc/index.txt.minisig; cat "$work/new.txt"; } | sort >"$work/expected.txt"
mark=$(stat -c %s "$log")
mirror "$src/msrc/" "$out/msrc" >"$work/msrc2.log" 2>&1 || fail "second mirror of msrc: $(cat "$work/msrc2.log")"
tail -c +"$((mark + 1))" "$log" | awk '$6 == "\"GET" && $7 ~ /^\/msrc\// { print $7 }' | sort >"$work/asked.txt"
diff "$work/expected.txt" "$work/asked.txt" >"$work/diff.txt" || fail "the second run asked for other files: $(cat "$work/diff.txt")"
[ "$(wc -l <"$work/new.txt")" -ge 2 ] || fail "1.1 brings no new file to count"
grep -q '1 manifests, index written' "$work/msrc2.log" || fail "$(cat "$work/msrc2.log")"
check "$out/msrc"
# Without --prune 1.0's files stay; with it, exactly what the index does not name goes.
[ "$(tree_files "$out/msrc")" = "$(tree_files "$www/p11")" ] || fail "the mirror lost files without --prune"
printf 'operator notes\n' >"$out/msrc/objects/notes.txt"
mirror "$src/msrc/" "$out/msrc" --prune >"$work/prune.log" 2>&1 || fail "mirror --prune: $(cat "$work/prune.log")"
[ "$(tree_files "$out/msrc" | grep -v '^objects/notes.txt$')" = "$(named_files "$www/msrc")" ] ||
  fail "the pruned mirror holds other files than its index names"
[ -f "$out/msrc/objects/notes.txt" ] || fail "a file of another name was pruned"
removed=$(comm -23 <(tree_files "$www/p11") <(named_files "$www/msrc") | wc -l)
grep -q "^pruned $removed file(s)" "$work/prune.log" || fail "not $removed pruned: $(cat "$work/prune.log")"
[ "$removed" -ge 2 ] || fail "nothing to prune in the fixture"
check "$out/msrc"

# Chunked files: c10 mirrored, then the same source at c11. The second run asks for the index,
# its signature and the files c11 added (its manifest, objects, chunk lists and packs), nothing
# else; the mirror then holds what the source does, and its check reads every list and piece.
mirror "$src/chunks10/" "$out/chunks10" >"$work/chunks10.log" 2>&1 || fail "mirror of chunks10: $(cat "$work/chunks10.log")"
check "$out/chunks10"
[ "$(tree_files "$out/chunks10")" = "$(tree_files "$www/chunks10")" ] || fail "the mirror of chunks10 holds other files than its source"
cp -a "$www/chunks10" "$www/mchunks"
mirror "$src/mchunks/" "$out/chunks" >"$work/mchunks1.log" 2>&1 || fail "first mirror of mchunks: $(cat "$work/mchunks1.log")"
cp -a "$www/chunks/." "$www/mchunks/"
comm -13 <(tree_files "$www/chunks10") <(tree_files "$www/chunks") | sed 's|^|/mchunks/|' >"$work/cnew.txt"
grep -q '^/mchunks/objects/' "$work/cnew.txt" || fail "c11 brings no new object"
{ echo /mchunks/index.txt; echo /mchunks/index.txt.minisig; cat "$work/cnew.txt"; } | sort >"$work/cexpected.txt"
mark=$(stat -c %s "$log")
mirror "$src/mchunks/" "$out/chunks" >"$work/mchunks2.log" 2>&1 || fail "second mirror of mchunks: $(cat "$work/mchunks2.log")"
tail -c +"$((mark + 1))" "$log" | awk '$6 == "\"GET" && $7 ~ /^\/mchunks\// { print $7 }' | sort >"$work/casked.txt"
diff "$work/cexpected.txt" "$work/casked.txt" >"$work/cdiff.txt" || fail "the second run asked for other files: $(cat "$work/cdiff.txt")"
check "$out/chunks"
[ "$(tree_files "$out/chunks")" = "$(tree_files "$www/chunks")" ] || fail "the mirror of chunks holds other files than its source"
# c11 took c10's place in the index: the prune removes c10's manifest and what only it named,
# and keeps c10's world.pak, the pack in which most of c11's chunks of it lie.
world=$(sha256sum "$servers/releases/builds/c10/Game/Data/world.pak" | cut -d' ' -f1)
mirror "$src/mchunks/" "$out/chunks" --prune >"$work/cprune.log" 2>&1 || fail "mirror --prune of chunks: $(cat "$work/cprune.log")"
check "$out/chunks"
[ -f "$out/chunks/objects/${world:0:2}/$world" ] || fail "the prune removed the pack c11's chunks lie in"
c10manifest=$(awk '/^version=/ { print $3 }' "$www/chunks10/index.txt")
[ ! -e "$out/chunks/manifests/$c10manifest.txt" ] || fail "the prune kept c10's manifest: $(cat "$work/cprune.log")"
# A pack cut short at the source: refused by name, no index.
if mirror "$src/chunkscut/" "$out/chunkscut" >"$work/chunkscut.log" 2>&1; then fail "the cut tree was mirrored"; fi
grep -q "^publish: refused objects/.* (a pack of version main): chunk .* reaches past the end of the pack" "$work/chunkscut.log" ||
  fail "the cut pack is not named: $(cat "$work/chunkscut.log")"
[ ! -e "$out/chunkscut/index.txt" ] || fail "an index was published from the cut tree"

# Over FTP, from the test FTP server.
mirror "ftp://127.0.0.1:$(cat "$servers/ftp.port")/r10" "$out/r10ftp" >"$work/ftp.log" 2>&1 ||
  fail "mirror over ftp: $(cat "$work/ftp.log")"
check "$out/r10ftp"
echo "publish mirror: all checks passed"
