#!/bin/sh
# The power-cut guest's init, its mode and file system on the kernel's
# command line; it speaks to the host on the console, each line
# "guest: ...".
#   mode=run fs=FS earlier=N: on /dev/vda, N lines "earlier" in test.tbl
#     first (none for 0), synced; "guest: ready", and waits for a line;
#     then the program with three answers, and "guest: status S".
#   mode=check fs=FS: each disk in turn, mounted: "guest: state K HEX"
#     (test.tbl's bytes), "guest: state K absent" or "guest: state K
#     unmountable"; then "guest: checked", and the machine ends.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t devtmpfs dev /dev
setting() {
  for word in $(cat /proc/cmdline); do
    case $word in "$1"=*) echo "${word#*=}" ;; esac
  done
}
fs=$(setting fs)
# The disk's modules and the file system's, each after what it needs.
for module in $(cat "/modules/orders/$fs"); do
  insmod "/modules/$module" || echo "guest: no module $module"
done
case $(setting mode) in
run)
  if ! mount -t "$fs" /dev/vda /mnt; then
    echo "guest: cannot mount"
    poweroff -f
  fi
  earlier=$(setting earlier)
  if [ "$earlier" -gt 0 ]; then
    yes earlier | head -n "$earlier" >/mnt/test.tbl
    sync /mnt/test.tbl /mnt  # each synced: a plain sync flushes no disk cache on vfat or minix
  fi
  sync
  echo "guest: ready"
  read -r go
  printf 'a\nb\nc\n' >/answers
  cd /mnt && /orvantis </answers >/dev/null
  echo "guest: status $?"
  sleep 1000
  ;;
check)
  state=0
  for disk in /dev/vd?; do
    if mount -t "$fs" "$disk" /mnt 2>/dev/null; then
      if [ -f /mnt/test.tbl ]; then
        echo "guest: state $state $(od -An -v -tx1 /mnt/test.tbl | tr -d ' \n')"
      else
        echo "guest: state $state absent"
      fi
      umount /mnt
    else
      echo "guest: state $state unmountable"
    fi
    state=$((state + 1))
  done
  echo "guest: checked"
  ;;
esac
poweroff -f
