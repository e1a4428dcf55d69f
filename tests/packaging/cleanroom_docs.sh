# The blocks README.md and docs/building.md give for building and installing
# (tests/packaging/doc_blocks.py finds them), run as written in the clean
# room by an ordinary user who has sudo, on a copy of the clone, as a new
# user would run them: sudo got as root, the pt_BR locale made, the package
# installed and purged, then the build
# from source installed into /usr/local and taken out again, then the
# package built from source, installed and purged. Each block must end
# well and leave what it promises; every block runs, and any that fails
# fails the check. A prompt (apt's "Do you want to continue?") is answered
# yes. Sourced by cleanroom.sh --docs, with the room mounted: $root, $work,
# $here, $deb, $docs_source, in_root and apt_in_root.
user=alice
home=/home/$user
clone=$home/corvanti

python3 "$here/doc_blocks.py" "$docs_source" "$work/blocks" || {
  echo "the docs' blocks for building and installing are not as this check runs them" >&2
  exit 1
}

SECONDS=0
# A Debian just installed with a password for root: its package lists as
# fresh as the archive, and one user. dpkg without fsync and apt keeping
# its downloads (in the shared cache) are this room's own.
echo 'force-unsafe-io' >"$root/etc/dpkg/dpkg.cfg.d/corvanti-cleanroom"
printf '%s\n' 'APT::Keep-Downloaded-Packages "true";' 'Binary::apt::APT::Keep-Downloaded-Packages "true";' \
  >"$root/etc/apt/apt.conf.d/90corvanti-cleanroom"
echo "127.0.1.1 $(hostname)" >>"$root/etc/hosts"
apt_in_root update >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; exit 1; }
in_root useradd --create-home --shell /bin/bash "$user"

# The clone: what git tracks or would track, as the working copy has it.
mkdir -p "$root$clone"
if git -C "$docs_source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$docs_source" ls-files -z --cached --others --exclude-standard
else
  (cd "$docs_source" && find . -path './build*' -prune -o -path ./.git -prune -o -type f -printf '%P\0')
fi | tar -C "$docs_source" --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -C "$root$clone" -xf -
# The package as a user has it after fetching it.
mkdir -p "$root$home/Downloads"
cp "$deb" "$root$home/Downloads/"
in_root chown -R "$user:$user" "$home"
mkdir -p "$root/tmp/blocks"
cp "$work/blocks/"*.sh "$root/tmp/blocks/"
chmod -R a+rX "$root/tmp/blocks"
echo "room ready for $user in ${SECONDS}s"

failed=()
ran=()
# verdict NAME RC BEGUN LOG: a block's result; when it failed, the end of
# its log without the build's progress lines.
verdict() {
  local name=$1 rc=$2 begun=$3 log=$4
  if [ "$rc" -ne 0 ]; then
    echo "FAIL block $name (exit $rc after $((SECONDS - begun))s):" >&2
    grep -v '^\[[0-9]*/[0-9]*\] ' "$log" | tail -n 40 >&2
    failed+=("$name")
    return 1
  fi
  echo "ok   block $name ($((SECONDS - begun))s)"
}
# run_as_root NAME: a block meant for root, run by root.
run_as_root() {
  local name=$1 log=$work/$1.log rc=0 begun=$SECONDS
  ran+=("$name")
  sed 's/^/# /' "$work/blocks/$name.sh" >"$log"
  in_root bash -c 'cd /root && exec bash -e -o pipefail "$1"' _ "/tmp/blocks/$name.sh" < <(yes) >>"$log" 2>&1 || rc=$?
  verdict "$name" "$rc" "$begun" "$log"
}
# run_block NAME FOLDER: the block, in FOLDER, in a login-like environment
# of the user's; its output goes to the log and, when it fails, out.
run_block() {
  local name=$1 folder=$2 log=$work/$1.log rc=0 begun=$SECONDS
  ran+=("$name")
  {
    echo "\$ cd $folder"
    sed 's/^/$ /' "$work/blocks/$name.sh"
  } >"$log"
  in_root runuser -u "$user" -- env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" USER="$user" \
    LOGNAME="$user" SHELL=/bin/bash LANG=C.UTF-8 TERM=dumb \
    bash -c 'cd "$1" && exec bash -e -o pipefail "$2"' _ "$folder" "/tmp/blocks/$name.sh" \
    < <(yes) >>"$log" 2>&1 || rc=$?
  verdict "$name" "$rc" "$begun" "$log"
}
# bad WHAT: a block that ran but did not do what it says.
bad() { echo "FAIL $*" >&2; failed+=("$1"); }
installed() { [ "$(in_root dpkg-query -W -f='${Status}' corvanti 2>/dev/null)" = "install ok installed" ]; }
# Installed ones: a package autoremove took out keeps its configuration.
packages() { in_root dpkg-query -W -f='${db:Status-Status} ${Package}\n' | awk '$1 == "installed" { print $2 }' | sort; }

# sudo for the user, given by root; that it asks for no password is this
# check's own (nobody types one here).
if run_as_root sudo; then
  echo "$user ALL=(ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/$user"
  chmod 440 "$root/etc/sudoers.d/$user"
  in_root runuser -u "$user" -- sudo -n true || bad sudo "left $user without sudo"
else
  echo "the blocks after it need sudo" >&2
  exit 1
fi
if run_block pt-br-locale "$home"; then
  in_root locale -a | grep -qx 'pt_BR\.utf8' || bad pt-br-locale "made no pt_BR.UTF-8 locale"
fi

# The package, on a system that has nothing of it: installed with what it
# needs, then purged with all that brought.
packages >"$work/packages.before"
if run_block deb-install-bookworm "$home/Downloads"; then
  installed || bad deb-install-bookworm "left corvanti not installed"
  in_root runuser -u "$user" -- /usr/bin/corvanti-ports --version >/dev/null ||
    bad deb-install-bookworm "corvanti-ports does not run after it"
fi
if run_block deb-purge "$home"; then
  ! installed && ! [ -e "$root/usr/bin/corvanti" ] || bad deb-purge "left corvanti installed"
  diff "$work/packages.before" <(packages) >&2 || bad deb-purge "left packages other than before the install"
fi

# From source into /usr/local, and out again.
if run_block from-source "$clone"; then
  manifest=$root$clone/build/install_manifest.txt
  for program in corvanti corvanti-ports; do
    [ -x "$root/usr/local/bin/$program" ] || bad from-source "installed no /usr/local/bin/$program"
  done
  in_root runuser -u "$user" -- /usr/local/bin/corvanti-ports --version >/dev/null ||
    bad from-source "/usr/local/bin/corvanti-ports does not run"
  if [ -s "$manifest" ]; then cp "$manifest" "$work/manifest"; fi
fi
if run_block from-source-uninstall "$clone"; then
  if [ -s "$work/manifest" ]; then
    while IFS= read -r path; do
      [ ! -e "$root$path" ] || bad from-source-uninstall "left $path"
    done <"$work/manifest"
  fi
  left=$(cd "$root/usr/local" && find . -iname '*corvanti*')
  [ -z "$left" ] || bad from-source-uninstall "left in /usr/local: $left"
fi

# The package built from the clone, installed, purged.
if run_block package-build "$clone"; then
  installed || bad package-build "left corvanti not installed"
  in_root runuser -u "$user" -- /usr/bin/corvanti-ports --version >/dev/null ||
    bad package-build "corvanti-ports does not run after it"
fi
if run_block deb-purge "$home"; then
  ! installed && ! [ -e "$root/usr/bin/corvanti" ] || bad deb-purge "left corvanti installed after the package build"
fi

# Every block the docs mark, run.
for block in "$work/blocks/"*.sh; do
  name=$(basename "$block" .sh)
  printf '%s\n' "${ran[@]}" | grep -qx -- "$name" || bad "$name" "is marked in the docs but was not run"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "blocks that failed: $(printf '%s\n' "${failed[@]}" | sort -u | tr '\n' ' ')(${SECONDS}s)" >&2
  exit 1
fi
echo "every block for building and installing ran as written (${SECONDS}s)"
