#!/usr/bin/env bash
# Sets up a Debian 12 machine for Pellmarsh, builds it, and then either starts
# the program ("run") or runs every test ("test").
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-run}
shift || true

packages=(
  build-essential cmake ninja-build pkg-config ccache lld clang-format
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev libxkbcommon-dev libgl-dev
  libsqlite3-dev libzip-dev libdeflate-dev libcurl4-openssl-dev libxlsxwriter-dev libsodium-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libpq-dev postgresql python3-psycopg2 python3-tornado
  fonts-noto-cjk qt6-translations-l10n python3-openpyxl python3-pyftpdlib python3-aiosmtpd xvfb
  openbox xdotool x11-utils imagemagick
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
  else
    echo "Missing packages. Install them with:"
    echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}"
    exit 1
  fi
fi

if [[ $mode == test ]]; then
  # The layout is checked before anything is built: a file that clang-format
  # would change fails the run, and the list of files comes from git so that
  # build folders and generated sources never count.
  cd "$here"
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
  else
    find . -path ./build -prune -o -path './build-*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0 |
      xargs -0 clang-format --dry-run -Werror
  fi
fi

build=${PELLMARSH_BUILD_DIR:-$here/build}
jobs=$(nproc)
# The suite runs two tests more than there are cores: part of many tests is
# waiting (on a child process being killed, a server starting), and on
# two cores the extra two cut the test runs by a sixth.
test_jobs=$((jobs + 2))
# ccache keeps rebuilds of other checkouts of the same sources cheap: paths
# under the checkout are hashed relative to it, and the build folder itself is
# left out of the hash (by default it is hashed whenever debug information is
# made, so a fresh clone never hit what another checkout had built). The
# sloppiness lets it cache the files that use the precompiled headers.
export CCACHE_BASEDIR=$here
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
configure() { # folder, extra cmake arguments...
  local dir=$1
  shift
  cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@"
}
# ctest starts the longest tests first once it knows how long each took, but
# a fresh build folder has no such record, and a 30-second failure loop that
# starts last leaves the other cores idle at the end. A fresh folder starts
# from the times the sanitized suite took on two cores (tests/test_costs.txt);
# a folder that has run the tests keeps its own.
seed_test_costs() { # build folder
  local record=$1/Testing/Temporary/CTestCostData.txt
  if [[ ! -e $record ]]; then
    mkdir -p "$(dirname "$record")"
    cp "$here/tests/test_costs.txt" "$record"
  fi
}
configure "$build"
cmake --build "$build" -j "$jobs"

case "$mode" in
  run)
    exec "$build/app/pellmarsh" "$@"
    ;;
  test)
    seed_test_costs "$build"
    (cd "$build" && ctest --output-on-failure -j "$test_jobs" --timeout 600)
    # The same tests once more under AddressSanitizer and
    # UndefinedBehaviorSanitizer, in a folder of their own and without the
    # benchmarks: any finding (memory error, leak, undefined behaviour) fails.
    sanitized=${PELLMARSH_SANITIZE_BUILD_DIR:-$build-asan}
    configure "$sanitized" -DPELLMARSH_SANITIZE=ON -DPELLMARSH_BENCH=OFF
    cmake --build "$sanitized" -j "$jobs"
    seed_test_costs "$sanitized"
    cd "$sanitized"
    exec ctest --output-on-failure -j "$test_jobs" --timeout 600
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
