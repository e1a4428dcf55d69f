#!/usr/bin/env bash
# The guest's kernel and initramfs, made from Debian 12's archive and kept
# under $CORVANTI_CACHE/vm (/var/cache/corvanti/vm), keyed by the kernel's
# and busybox's package versions and this folder's scripts:
#   image.sh      prints the folder holding vmlinux and initramfs.cpio.gz
# The kernel package is taken, not installed (apt-get download, dpkg-deb
# -x); its compressed image is unpacked to the plain vmlinux, which QEMU
# boots through its PVH entry without the seconds an emulated processor
# spends decompressing. The initramfs holds busybox-static, the modules the
# guest needs (virtio, 9p, overlay, xhci, usbserial, ftdi_sio) and
# tests/vm/init. Without the archive, the newest cached image is used.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${CORVANTI_CACHE:-/var/cache/corvanti}/vm
mkdir -p "$cache"
say() { echo "[vm image] $*" >&2; }

modules=(virtio_pci virtio_console 9pnet_virtio 9p overlay xhci_pci ftdi_sio)
# Loaded later, by the scenarios: a USB adapter made in the guest itself,
# cdc-acm on a software host controller whose device side is the gadget
# serial function (ttyACM0 and its far end ttyGS0). The ACM function is
# one g_serial asks for by name, which needs modprobe: it is listed first.
later_modules=(cdc_acm dummy_hcd usb_f_acm g_serial)

package=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*-amd64\)$/\1/p' | head -n 1)
kernel_version=$( [ -n "$package" ] && apt-cache policy "$package" | sed -n 's/^ *Candidate: //p')
busybox_version=$(dpkg-query -W -f='${Version}' busybox-static)
if [ -z "$package" ] || [ -z "$kernel_version" ] || [ "$kernel_version" = "(none)" ]; then
  found=$(ls -1dt "$cache"/*/complete 2>/dev/null | head -n 1 || true)
  [ -n "$found" ] || { say "no kernel package known to apt, and no image cached"; exit 1; }
  dirname "$found"
  exit 0
fi
key=$(printf '%s\n' "$package $kernel_version" "busybox-static $busybox_version" "${modules[*]}" "${later_modules[*]}" |
      cat - "$here/image.sh" "$here/init" | sha256sum | cut -c1-16)
image=$cache/${package#linux-image-}-$key

(
  flock 9
  [ -f "$image/complete" ] && exit 0
  say "making the guest's kernel and initramfs from $package $kernel_version (cached as $image)"
  work=$(mktemp -d "$cache/.make.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && apt-get download -q "$package=$kernel_version" >/dev/null 2>&1) ||
    { say "apt-get download $package failed"; exit 1; }
  dpkg-deb -x "$work"/linux-image-*.deb "$work/kernel"
  release=$(ls "$work/kernel/lib/modules")
  depmod -b "$work/kernel" "$release"
  # The image's payload is an xz stream after the boot code: the first
  # offset at which it decompresses to an ELF file is the kernel.
  python3 - "$work"/kernel/boot/vmlinuz-* "$work/vmlinux" <<'PY'
import lzma, sys
data = open(sys.argv[1], "rb").read()
at = data.find(b"\xfd7zXZ\x00")
while at >= 0:
    try:
        plain = lzma.LZMADecompressor().decompress(data[at:])
        if plain.startswith(b"\x7fELF"):
            open(sys.argv[2], "wb").write(plain)
            sys.exit(0)
    except lzma.LZMAError:
        pass
    at = data.find(b"\xfd7zXZ\x00", at + 1)
sys.exit("no xz payload that is an ELF kernel")
PY
  root=$work/root
  mkdir -p "$root"/{bb,modules,dev,proc,sys,run,tmp,mnt/etc,usr,etc,var,src}
  cp /bin/busybox "$root/bb/busybox"
  for tool in sh mount mkdir ln insmod cat echo sleep poweroff mdev; do
    ln -s busybox "$root/bb/$tool"
  done
  # The modules in load order, dependencies first: those of the boot in
  # modules.order, then the later ones in modules.later.
  : >"$root/modules.order"
  : >"$root/modules.later"
  add_modules() {
    local list=$1 module
    shift
    for module in "$@"; do
      modprobe -d "$work/kernel" -S "$release" --show-depends "$module" |
        sed -n 's/^insmod \([^ ]*\).*/\1/p' | while read -r file; do
          name=$(basename "$file")
          cat "$root/modules.order" "$root/modules.later" | grep -qx "$name" && continue
          cp "$file" "$root/modules/$name"
          echo "$name" >>"$root/$list"
        done
    done
  }
  add_modules modules.order "${modules[@]}"
  add_modules modules.later "${later_modules[@]}"
  cp "$here/init" "$root/init"
  chmod 755 "$root/init"
  (cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -1) >"$work/initramfs.cpio.gz"
  mkdir -p "$image"
  mv "$work/vmlinux" "$work/initramfs.cpio.gz" "$image/"
  echo "$package $kernel_version ($release), busybox-static $busybox_version, $(wc -l <"$root/modules.order") modules" \
    "(and $(wc -l <"$root/modules.later") for later)" >"$image/about"
  touch "$image/complete"
) 9>"$cache/image.lock"
[ -f "$image/complete" ] || exit 1
# Each use marks the image; others, such as another checkout's with other
# scripts, may be in use now: only those unused for a week go.
(
  flock 9
  touch "$image"
  find "$cache" -mindepth 1 -maxdepth 1 -type d -name '*-*' -mtime +7 ! -path "$image" -exec rm -rf {} +
) 9>"$cache/image.lock"
echo "$image"
