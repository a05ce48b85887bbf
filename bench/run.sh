#!/bin/bash
# SPDX-License-Identifier: MIT
# bench/run.sh [bench.py options]: builds a Release program, a counting build
# and a statically linked build, each in its own directory under build/, and
# holds the program against dd, cmp, mformat and ddrescue on virtual
# diskettes.
# bench/README.md tells how to read the figures.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build/bench"

for tool in cmake ninja cc python3 strace dd cmp mformat nasm ddrescue dsktrans; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done

build() { # build DIR SOURCE TARGET [cmake options]
  local dir="$1" src="$2" target="$3"
  shift 3
  mkdir -p "$dir"
  if ! { cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNOK_TESTS=OFF "$@" &&
    cmake --build "$dir" --target "$target"; } >"$dir/build.log" 2>&1; then
    tail -n 20 "$dir/build.log" >&2
    echo "bench: building $target in $dir failed (the whole log: $dir/build.log)" >&2
    return 1
  fi
}

echo "Building (Release) ..." >&2
build "$out" "$root" varnok
build "$root/build/bench-count" "$root/bench/count" varnok_count
static=()
if build "$root/build/bench-static" "$root" varnok -DVARNOK_STATIC=ON 2>/dev/null; then
  static=(--static "$root/build/bench-static/varnok")
else
  echo "bench: no statically linked build; its memory figure is left out" >&2
fi
cc -O2 -Wall -o "$out/measure" "$root/bench/measure.c"
cc -O2 -Wall -shared -fPIC -o "$out/badsectors.so" "$root/bench/badsectors.c" -ldl

echo "Measuring ..." >&2
exec python3 "$root/bench/bench.py" --varnok "$out/varnok" \
  --count "$root/build/bench-count/varnok_count" "${static[@]}" \
  --measure "$out/measure" --badsectors "$out/badsectors.so" --work "$out/work" "$@"
