#!/usr/bin/env bash
# Installs what building and testing polyfit needs and this machine lacks
# (Debian packages); does nothing when all of it is there.
set -euo pipefail

need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

have_cmd cmake || need+=(cmake)
have_cmd g++ || need+=(g++)
have_cmd python3 || need+=(python3)
# Cairo draws the plots (its library is loaded only when one is drawn, in
# the DejaVu font); rsvg-convert and pdftoppm turn them into pixels for the
# tests. The Python package is built with pybind11 for Debian's python3,
# with numpy, and tested with pytest; polyfit.dask runs on Dask's
# scheduler and workers (distributed).
for pkg in libgtest-dev libflint-dev libflint-arb-dev libgmp-dev nlohmann-json3-dev \
  libcairo2-dev zlib1g-dev fonts-dejavu-core librsvg2-bin poppler-utils \
  pybind11-dev python3-dev python3-numpy python3-pytest python3-dask python3-distributed; do
  have_pkg "$pkg" || need+=("$pkg")
done
# What CI adds: the benchmarks, the fuzzers' runtime and valgrind.
if [ "${1:-}" = "--ci" ]; then
  have_cmd clang++ || need+=(clang)
  have_cmd valgrind || need+=(valgrind)
  have_pkg libbenchmark-dev || need+=(libbenchmark-dev)
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
    need+=(libclang-rt-14-dev)
fi

# What the command-line fit's benchmark compares it with.
if [ "${1:-}" = "--bench" ]; then
  have_pkg libbenchmark-dev || need+=(libbenchmark-dev)
  have_pkg python3-numpy || need+=(python3-numpy)
  have_pkg libgsl-dev || need+=(libgsl-dev)
  have_pkg r-base-core || need+=(r-base-core)
  have_pkg r-cran-data.table || need+=(r-cran-data.table)
fi

if [ ${#need[@]} -gt 0 ]; then
  echo "setup.sh: installing ${need[*]}" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${need[@]}"
fi
