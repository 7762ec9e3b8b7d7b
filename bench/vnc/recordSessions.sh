#!/bin/bash
# Records the decode benchmarks' sessions from the real servers into DIR:
#   xvnc-raw.rfb           Xvnc 1024x768, Raw: a photo changed every 2 s, two xterms running top
#   xvnc-copyrect.rfb      Xvnc 1024x768, CopyRect and Raw: the two xterms moved every 0.1 s
#   x11vnc-zlib.rfb        x11vnc on Xvfb 1024x768, Zlib: the photo and xterms as for Raw
#   qemu-tightpng.rfb      QEMU running the memory tester, TightPNG lossless
#   qemu-tightpng-jpeg.rfb the same with lossy=on and a JPEG quality level
# usage: recordSessions.sh DIR [SECONDS]
# Sessions already in DIR are kept.
# Every server is started on a free display and port and stopped by its
# process id. Needs the test peers (Xvnc, x11vnc, Xvfb, QEMU, memtest86+,
# xterm, xdotool, ImageMagick).
set -eu
dir=$1
seconds=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
work=$(mktemp -d)
pids=()
cleanup() {
   for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
   wait 2>/dev/null || true
   rm -rf "$work"
}
trap cleanup EXIT

free_port() {
   python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
free_display() {
   local n=$1
   while [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ]; do n=$((n + 1)); done
   echo $n
}
wait_display() {
   for _ in $(seq 300); do
      xdpyinfo -display ":$1" >/dev/null 2>&1 && return 0
      sleep 0.1
   done
   echo "display :$1 did not start" >&2
   return 1
}

convert -size 1024x768 -seed 1 plasma:fractal "$work/photo1.png"
convert -size 1024x768 -seed 2 plasma:fractal "$work/photo2.png"

# Photos changed every 2 s on a display, behind two xterms running top.
photo_scene() {
   local disp=$1
   DISPLAY=":$disp" xterm -geometry 80x24+10+10 -e 'top -d 0.5' &
   pids+=($!)
   DISPLAY=":$disp" xterm -geometry 80x24+500+300 -e 'top -d 0.5' &
   pids+=($!)
   (
      i=0
      while :; do
         DISPLAY=":$disp" display -window root "$work/photo$((i % 2 + 1)).png" || true
         i=$((i + 1))
         sleep 2
      done
   ) &
   pids+=($!)
}

# The photo once, the two xterms moved every 0.1 s along a loop.
moving_scene() {
   local disp=$1
   DISPLAY=":$disp" display -window root "$work/photo1.png" || true
   DISPLAY=":$disp" xterm -class MovedA -geometry 80x24+10+10 -e 'top -d 0.5' &
   pids+=($!)
   DISPLAY=":$disp" xterm -class MovedB -geometry 80x24+500+300 -e 'top -d 0.5' &
   pids+=($!)
   (
      for _ in $(seq 100); do
         a=$(DISPLAY=":$disp" xdotool search --class MovedA | head -1)
         b=$(DISPLAY=":$disp" xdotool search --class MovedB | head -1)
         [ -n "$a" ] && [ -n "$b" ] && break
         sleep 0.1
      done
      t=0
      while :; do
         x=$(( (t * 7) % 500 )); y=$(( (t * 5) % 400 ))
         DISPLAY=":$disp" xdotool windowmove "$a" $x $y windowmove "$b" $((500 - x)) $((400 - y))
         t=$((t + 1))
         sleep 0.1
      done
   ) &
   pids+=($!)
}

record() {   # name port encodings
   python3 "$here/recordSession.py" --port "$2" --encodings="$3" --seconds "$seconds" \
      --out "$dir/$1.rfb.part"
   mv "$dir/$1.rfb.part" "$dir/$1.rfb"
}

missing() { [ ! -e "$dir/$1.rfb" ]; }

xvnc() {   # name encodings scene
   local disp port
   missing "$1" || return 0
   disp=$(free_display 40)
   port=$(free_port)
   Xvnc ":$disp" -geometry 1024x768 -depth 24 -rfbport "$port" -localhost \
      -SecurityTypes None -nolisten tcp >"$work/$1.log" 2>&1 &
   pids+=($!)
   wait_display "$disp"
   $3 "$disp"
   record "$1" "$port" "$2"
}

xvnc xvnc-raw 0 photo_scene
xvnc xvnc-copyrect 1,0 moving_scene

x11vnc_on_xvfb() {   # name encodings
   local disp port
   missing "$1" || return 0
   disp=$(free_display 40)
   port=$(free_port)
   Xvfb ":$disp" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
   pids+=($!)
   wait_display "$disp"
   x11vnc -display ":$disp" -rfbport "$port" -localhost -nopw -forever -shared -noxdamage \
      -quiet >"$work/x11vnc.log" 2>&1 &
   pids+=($!)
   photo_scene "$disp"
   record "$1" "$port" "$2"
}
x11vnc_on_xvfb x11vnc-zlib 6

qemu() {   # name vnc-options encodings
   local port n
   missing "$1" || return 0
   port=$(free_port)
   n=$((port - 5900))
   qemu-system-x86_64 -machine pc -m 128 -nodefaults -vga std -kernel /boot/memtest86+x64.bin \
      -display none -vnc "127.0.0.1:$n$2" >"$work/$1.log" 2>&1 &
   pids+=($!)
   record "$1" "$port" "$3"
}
qemu qemu-tightpng "" -260
qemu qemu-tightpng-jpeg ",lossy=on" -260,-26
