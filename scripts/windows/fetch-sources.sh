#!/usr/bin/env bash
# Fetches Debian 12 source packages into a folder, through a private apt
# configuration that adds deb-src entries; the machine's own apt sources are
# left as they are.
#   fetch-sources.sh DEST PACKAGE...
set -euo pipefail

dest=$1; shift
mkdir -p "$dest"
apt_dir="$dest/.apt"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
cat > "$apt_dir/sources.list.d/debian-src.sources" <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC

apt_opts=(
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::Etc::SourceList=/dev/null"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Sandbox::User=root"
)
if [ ! -e "$apt_dir/updated" ]; then
  apt-get "${apt_opts[@]}" update -q
  touch "$apt_dir/updated"
fi
cd "$dest"
for pkg in "$@"; do
  if ls -d "$pkg"-*/ >/dev/null 2>&1 || [ -e ".fetched-$pkg" ]; then
    continue
  fi
  # Newest version first; a mirror that lacks its files (seen with security
  # updates) falls back to the next one.
  fetched=0
  for version in "" $(apt-cache "${apt_opts[@]}" showsrc "$pkg" |
      sed -n 's/^Version: //p' | sort -u -r -V); do
    if apt-get "${apt_opts[@]}" source --download-only -q "$pkg${version:+=$version}"; then
      fetched=1
      break
    fi
    echo "fetch-sources: $pkg${version:+ $version} could not be fetched; trying an older version" >&2
  done
  [ $fetched -eq 1 ] || { echo "fetch-sources: no version of $pkg could be fetched" >&2; exit 1; }
  touch ".fetched-$pkg"
done
