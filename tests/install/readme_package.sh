#!/bin/sh
# readme_package.sh SOURCE_DIR [JOBS]: the README's steps of "Install" and of
# the Debian package, taken from the README itself and run as they stand in a
# copy of the checkout in a scratch folder, with HOME there too (so ~/.local
# is the scratch folder's): scripts/setup, the configuration, the build, the
# installation into ~/.local, scripts/setup --package and cpack -G DEB. Two
# lines are not run as they stand: the build's -j gets a number (JOBS,
# default 4), so that the test leaves the machine's other tests their share,
# and the line that installs the package with sudo apt is not run (the test
# leaves the system as it is); the package it names must be there instead.
set -u
source_dir=$(cd "$1" && pwd) || exit 1
jobs=${2:-4}
readme="$source_dir/README.md"
work=$(mktemp -d "${TMPDIR:-/tmp}/krf-readme.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

# The first sh block after the line that matches $1.
block_after() {
  awk -v start="$1" '
    index($0, start) == 1 { found = 1; next }
    found && /^```sh$/ { inside = 1; next }
    inside && /^```$/ { exit }
    inside { print }
  ' "$readme"
}
install_steps=$(block_after "## Install")
package_steps=$(block_after "Or make a Debian package")
[ -n "$install_steps" ] || { fail "the README has no sh block under ## Install"; exit 1; }
[ -n "$package_steps" ] || { fail "the README has no sh block after \"Or make a Debian package\""; exit 1; }
echo "$install_steps" | grep -q "^cmake --build build -j *\(#.*\)\?$" ||
  fail "the README's build line is not cmake --build build -j: the test must bound its jobs another way"
deb=$(echo "$package_steps" | grep -o 'krf-tools_[^ ]*\.deb' | head -n 1)
[ -n "$deb" ] || fail "the README's package steps name no .deb"
architecture=$(dpkg --print-architecture)
deb=$(echo "$deb" | sed "s/_amd64\.deb$/_$architecture.deb/")

# The checkout without its build folders and outputs.
mkdir -p "$work/checkout" "$work/home"
(cd "$source_dir" && find . -mindepth 1 -maxdepth 1 ! -name 'build*' ! -name out ! -name .git) |
  while read -r entry; do cp -a "$source_dir/$entry" "$work/checkout/"; done

{
  echo "set -ex"
  echo "$install_steps" | sed "s/^cmake --build build -j\( \|$\)/cmake --build build -j $jobs\1/"
  echo "$package_steps" | grep -v '^sudo '
} >"$work/steps.sh"
echo "The README's steps, run in a copy of the checkout:"
sed 1d "$work/steps.sh"
(cd "$work/checkout" && HOME="$work/home" sh "$work/steps.sh") </dev/null >"$work/steps.log" 2>&1 ||
  { tail -n 60 "$work/steps.log"; fail "the README's steps"; exit 1; }

for program in krfmake krfshow krfexport krfinfo krfthumb krfdemo; do
  [ -x "$work/home/.local/bin/$program" ] || fail "cmake --install --prefix ~/.local: no bin/$program"
done
"$work/home/.local/bin/krfmake" --help | grep -q "^Usage: KRFMAKE " || fail "the installed krfmake gives no usage text"
for module in krf-media.so krf-video.so; do
  set -- "$work"/home/.local/lib/*/krf-tools/$module
  [ -f "$1" ] || fail "cmake --install --prefix ~/.local: no lib/TRIPLET/krf-tools/$module"
done
[ -f "$work/checkout/build/$deb" ] || { ls "$work/checkout/build"; fail "cpack -G DEB made no $deb"; exit 1; }
[ "$(dpkg-deb -f "$work/checkout/build/$deb" Package)" = krf-tools ] || fail "$deb is not the package krf-tools"
dpkg-deb -c "$work/checkout/build/$deb" >"$work/contents" && grep -q '\./usr/bin/krfshow$' "$work/contents" ||
  fail "$deb holds no usr/bin/krfshow"
[ "$status" -ne 0 ] || echo "the README's steps made $deb"
exit $status
