#!/bin/bash
# Boots a throwaway virtual machine with a kernel ALSA sequencer (Midi Through and four VirMIDI
# ports) and runs the sequencer tests and the program end to end inside it. This machine's root
# is the guest's root, read-only, so the guest runs the binaries just built; a second share takes
# the results. The kernel is Debian's, unpacked (not installed) into a cache under the build
# folder. Skipped (77), saying why, only where the machine cannot be started.
# Usage: alsa_vm_test.sh BUILD_DIR KOLVANE KOLVANE_TESTS
set -u
build=$(realpath "$1")
kolvane=$(realpath "$2")
tests=$(realpath "$3")
here=$(dirname "$(realpath "$0")")
cache="$build/alsa_vm"
started=$(date +%s%N)

skip() {
    echo "alsa_vm skipped: $*"
    exit 77
}

for tool in qemu-system-x86_64 cpio depmod modprobe dpkg-deb apt-get; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/packages-dev.txt)"
done
# The initramfs holds busybox alone, so it must need no shared library.
[ -x /bin/busybox ] && ! ldd /bin/busybox >/dev/null 2>&1 ||
    skip "no static busybox (package busybox-static)"
for tool in amidi aseqdump aconnect tmux python3; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/packages-dev.txt)"
done

# The kernel: the image package the distribution's metapackage names, fetched once.
mkdir -p "$cache"
if [ ! -f "$cache/kernel/ready" ]; then
    package=$(apt-cache depends linux-image-amd64 2>/dev/null |
              sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -1)
    [ -n "$package" ] || skip "apt-cache names no linux-image-amd64 kernel (run apt-get update)"
    rm -rf "$cache/kernel" "$cache/download"
    mkdir -p "$cache/download"
    (cd "$cache/download" && apt-get download "$package" >"$cache/download.log" 2>&1) ||
        skip "cannot download $package: $(tail -1 "$cache/download.log")"
    dpkg-deb -x "$cache"/download/*.deb "$cache/kernel" || skip "cannot unpack $package"
    version=$(ls "$cache/kernel/lib/modules" | head -1)
    depmod -b "$cache/kernel" "$version" || skip "depmod failed on $package"
    rm -rf "$cache/download"
    touch "$cache/kernel/ready"
fi
version=$(ls "$cache/kernel/lib/modules" | head -1)
vmlinuz="$cache/kernel/boot/vmlinuz-$version"
[ -f "$vmlinuz" ] || skip "no kernel image in $cache/kernel"

# The initramfs: busybox and the modules for the shares and the sequencer, in load order.
rm -rf "$cache/initramfs" "$cache/results"
mkdir -p "$cache/initramfs/"{bin,modules,proc,sys,dev,root} "$cache/results"
cp /bin/busybox "$cache/initramfs/bin/busybox"
ln -s busybox "$cache/initramfs/bin/sh"
order=()
for module in virtio_pci 9pnet_virtio 9p snd-seq-dummy snd-virmidi; do
    while read -r _ path _; do
        name=$(basename "$path")
        [[ " ${order[*]-} " == *" $name "* ]] && continue
        cp "$path" "$cache/initramfs/modules/$name"
        order+=("$name")
    done < <(modprobe -d "$cache/kernel" -S "$version" --show-depends "$module")
done
results="$cache/results"
{
    echo '#!/bin/sh'
    echo 'export PATH=/bin'
    echo 'busybox mount -t proc proc /proc; busybox mount -t sysfs sys /sys'
    echo 'busybox mount -t devtmpfs dev /dev'
    for name in "${order[@]}"; do
        case $name in
            snd-virmidi.ko) echo "busybox insmod /modules/$name midi_devs=4" ;;
            *) echo "busybox insmod /modules/$name" ;;
        esac
    done
    echo 'busybox mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=262144 root /root || busybox poweroff -f'
    echo 'busybox mount -t proc proc /root/proc; busybox mount -t sysfs sys /root/sys'
    echo 'busybox mount -t devtmpfs dev /root/dev; busybox mkdir -p /root/dev/pts /root/dev/shm'
    echo 'busybox mount -t devpts -o ptmxmode=0666 devpts /root/dev/pts'
    echo 'busybox mount -t tmpfs tmp /root/tmp; busybox mount -t tmpfs shm /root/dev/shm'
    echo "busybox mount -t 9p -o trans=virtio,version=9p2000.L results /root$results"
    echo "busybox chroot /root /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp \\"
    # The sanitizers' settings go in with the binaries they were built into.
    echo "    ${ASAN_OPTIONS:+ASAN_OPTIONS=$ASAN_OPTIONS} ${UBSAN_OPTIONS:+UBSAN_OPTIONS=$UBSAN_OPTIONS} \\"
    echo "    LANG=C.UTF-8 TERM=xterm KOLVANE_MODULES=$build/modules \\"
    echo "    /usr/bin/python3 $here/guest_cases.py $kolvane $tests $results >/root$results/log 2>&1"
    echo "echo \$? >/root$results/status"
    echo 'busybox sync; busybox poweroff -f'
} >"$cache/initramfs/init"
chmod +x "$cache/initramfs/init"
(cd "$cache/initramfs" && find . | cpio -o -H newc --quiet >"$cache/initramfs.cpio") ||
    skip "cannot make the initramfs"

# Software emulation (the guest hangs at boot under KVM here), and no network.
timeout 230 qemu-system-x86_64 -nic none -accel tcg -cpu max -m 1024 -smp 1 -nographic -no-reboot \
    -kernel "$vmlinuz" -initrd "$cache/initramfs.cpio" \
    -append "console=ttyS0 rdinit=/init panic=-1 quiet" \
    -virtfs local,path=/,mount_tag=root,security_model=none,readonly=on,multidevs=remap \
    -virtfs local,path="$results",mount_tag=results,security_model=none \
    >"$cache/console.log" 2>&1 </dev/null
machine=$?
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
elapsed="$((elapsed_ms / 1000)).$((elapsed_ms % 1000 / 100))"

if [ ! -f "$results/status" ]; then
    if [ ! -f "$results/log" ]; then
        echo "--- the machine's console:"
        tail -30 "$cache/console.log"
        [ $machine -eq 124 ] && { echo "the machine did not finish in 230 s"; exit 1; }
        skip "the virtual machine did not start (qemu exit $machine)"
    fi
    cat "$results/log"
    echo "the guest's run did not finish (qemu exit $machine)"
    exit 1
fi
cat "$results/log"
echo "run time ${elapsed} s (boot, the sequencer tests and the program's cases)"
exit "$(cat "$results/status")"
