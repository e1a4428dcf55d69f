#!/usr/bin/env bash
# Runs lintian on a Debian package with pedantic tags: no error and no
# warning may show, and every remaining tag must be explained, as `tag`, in
# the packaging notes (docs/packaging.md).
#   check_lintian.sh DEB NOTES
set -euo pipefail
deb=$1 readme=$2
report=$(lintian --pedantic --display-info --display-experimental --tag-display-limit 0 "$deb" 2>&1 |
         grep -v 'running with root privileges' || true)
[ -z "$report" ] || printf '%s\n' "$report"
fail=0
if grep -E '^[EW]: ' <<<"$report"; then
  echo "lintian reports errors or warnings" >&2
  fail=1
fi
for tag in $(grep -E '^[IPX]: ' <<<"$report" | awk '{print $3}' | sort -u); do
  grep -q -- "\`$tag\`" "$readme" || { echo "tag $tag is not explained in $readme" >&2; fail=1; }
done
exit "$fail"
