#!/usr/bin/env bash
# Builds and runs the tests under the sanitizers:
#   address: the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer;
#   thread:  the platform, graphics and engine suites under ThreadSanitizer (the app
#            suite stays out: Qt's widgets are not instrumented, and their reports
#            are noise).
# Usage: scripts/sanitize.sh [address|thread]...   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
kinds=("$@")
((${#kinds[@]})) || kinds=(address thread)
export QT_QPA_PLATFORM=offscreen
jobs=$(( $(nproc) > 2 ? $(nproc) / 2 : 1 ))
for kind in "${kinds[@]}"; do
  case "$kind" in
    address)
      build=build-asan
      targets=(platform_tests graphics_tests engine_tests app_tests)
      filter=""
      export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:allocator_may_return_null=1
      export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
      ;;
    thread)
      build=build-tsan
      targets=(platform_tests graphics_tests engine_tests)
      filter="^(platform|graphics|engine)_tests$"
      export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:die_after_fork=0
      ;;
    *) echo "unknown sanitizer: $kind" >&2; exit 2 ;;
  esac
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_SANITIZE="$kind" -DORVANE_BUILD_BENCH=OFF
  cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
  if [ -n "$filter" ]; then
    # Only the suites that were built: select tests by their executable's label.
    ctest --test-dir "$build" --output-on-failure -j "$jobs" -L "$filter"
  else
    ctest --test-dir "$build" --output-on-failure -j "$jobs"
  fi
done
