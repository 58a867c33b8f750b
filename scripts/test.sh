#!/usr/bin/env bash
# Builds the project and runs every test: the plain build, the site gateway
# against a real mosquitto, the Python binding's tests against the plain build,
# the Java binding's tests (ctest label java) against the plain build,
# the whole suite under AddressSanitizer with UndefinedBehaviorSanitizer, the
# suite under ThreadSanitizer, and a bounded fuzzing run of every fuzz target
# (SDK_FUZZ_SECONDS in all, 60 by default, shared evenly by the targets).
# The site stage runs the scenarios of tests/site/ on lanes in network
# namespaces; a machine that cannot make them (not root, no nftables) prints
# why and counts the stage as skipped. The packaging stage builds the Debian
# packages, checks them with lintian, installs, upgrades, uses and purges them;
# the arm64 stage cross-builds them and runs the unit and link tests under
# qemu (scripts/cross-arm64.sh).
#   scripts/test.sh [stage...]   stages: plain gateway python java site asan tsan fuzz
#                                packaging arm64 (default: all)
# Ends with the names of the tests that failed, if any ("failed: stage: name"),
# the stage times and one line "tests: N passed, M failed" (", K skipped" when
# a stage was).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(plain gateway python java site asan tsan fuzz packaging arm64)
jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${SDK_FUZZ_SECONDS:-60}

"$root/scripts/setup.sh" || exit 1

passed=0
failed=0
skipped=0
status=0
failures=()
stage=""

# Keeps the names of the failed tests a log shows, to list them at the end
# (a CI log may show only its tail): the lines of the log that match a pattern.
note_failures() {
  local log=$1 pattern=$2 line
  while IFS= read -r line; do
    failures+=("$stage: ${line#"$stage: "}")
  done < <(grep -E "$pattern" "$log" | sed -E 's/^[[:space:]]+//')
}

# A failed test in ctest's summary: "  12 - Suite.Name (Failed)".
ctest_failure='^[[:space:]]+[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Child aborted|Exception|Not Run)'


# Runs ctest in a build directory and adds its counts to the totals.
run_ctest() {
  local dir=$1
  shift
  local log
  log=$(mktemp)
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 "$@" 2>&1 | tee "$log"
  local line
  line=$(grep -Eo '[0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -n "$line" ]; then
    local f t
    f=$(echo "$line" | awk '{print $1}')
    t=$(echo "$line" | awk '{print $NF}')
    passed=$((passed + t - f))
    failed=$((failed + f))
    [ "$f" -ne 0 ] && status=1
    note_failures "$log" "$ctest_failure"
  else
    echo "test.sh: no test results in $dir" >&2
    status=1
  fi
  rm -f "$log"
}

# Runs the Python binding's tests with Debian's interpreter (the one that has
# what setup.sh installed, whatever python3 comes first on PATH) against the
# library of a build directory, and adds pytest's counts to the totals.
run_pytest() {
  local dir=$1
  local log
  log=$(mktemp)
  LANESDK_LIBRARY="$dir/src/libVIVavevadaZID.so" LANESDK_BUILD="$dir" \
    /usr/bin/python3 -m pytest -c "$root/python/pyproject.toml" -p no:cacheprovider \
    -q "$root/python/tests" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local line
  line=$(grep -E '^=* ?[0-9]+ (passed|failed|error)' "$log" | tail -n 1)
  note_failures "$log" '^(FAILED|ERROR) '
  rm -f "$log"
  if [ -z "$line" ]; then
    echo "test.sh: no pytest results" >&2
    failed=$((failed + 1))
    status=1
    return
  fi
  local p f e
  p=$(echo "$line" | grep -Eo '[0-9]+ passed' | awk '{print $1}')
  f=$(echo "$line" | grep -Eo '[0-9]+ failed' | awk '{print $1}')
  e=$(echo "$line" | grep -Eo '[0-9]+ errors?' | awk '{print $1}')
  passed=$((passed + ${p:-0}))
  failed=$((failed + ${f:-0} + ${e:-0}))
  [ "$rc" -ne 0 ] && status=1
}

# Type-checks the Python package, its examples and its tests with Debian's
# mypy in strict mode (python/pyproject.toml has the settings).
run_mypy() {
  if (cd "$root/python" && mypy --strict --cache-dir /dev/null lanesdk examples tests); then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$stage: mypy --strict")
    status=1
  fi
}

# Runs the site scenarios against a build and adds their counts to the totals.
run_site() {
  local dir=$1 log rc line
  log=$(mktemp)
  "$root/tests/site/site.sh" --build "$dir" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  line=$(grep -E '^site: [0-9]+ passed, [0-9]+ failed' "$log" | tail -n 1)
  note_failures "$log" '^site: FAILED '
  rm -f "$log"
  if [ "$rc" -eq 77 ]; then
    skipped=$((skipped + 1))
    return
  fi
  if [ -z "$line" ]; then
    echo "test.sh: no site results" >&2
    failed=$((failed + 1))
    status=1
    return
  fi
  passed=$((passed + $(echo "$line" | awk '{print $2}')))
  failed=$((failed + $(echo "$line" | awk '{print $4}')))
  [ "$rc" -ne 0 ] && status=1
}

build() {
  local dir=$1
  shift
  if ! "$root/scripts/build.sh" "$dir" "$@"; then
    echo "test.sh: build of $dir failed" >&2
    failed=$((failed + 1))
    failures+=("$stage: the build of $dir")
    status=1
    return 1
  fi
}

# Adds the counts of a closing line "...: N passed, M failed" in a log.
count_closing_line() {
  local log=$1 rc=$2
  local line
  line=$(grep -Eo '[0-9]+ passed, [0-9]+ failed' "$log" | tail -n 1)
  note_failures "$log" "FAILED |$ctest_failure"
  if [ -z "$line" ]; then
    failed=$((failed + 1))
    status=1
    return
  fi
  passed=$((passed + $(echo "$line" | awk '{print $1}')))
  failed=$((failed + $(echo "$line" | awk '{print $3}')))
  [ "$rc" -ne 0 ] && status=1
}

# Builds the Debian packages, runs lintian on them (no error, no warning) and
# the install test: as root on the system in CI (the test purges what it
# installed), in a private overlay of the system elsewhere (scripts/in-overlay.sh).
run_packaging() {
  local out=$root/build-deb log
  log=$(mktemp)
  rm -f "$out"/*.deb
  if "$root/scripts/build-debs.sh" "$out" >"$log" 2>&1; then
    echo "packages built"
    passed=$((passed + 1))
  else
    tail -n 40 "$log"
    echo "test.sh: the Debian packages did not build" >&2
    failed=$((failed + 1))
    status=1
    rm -f "$log"
    return
  fi
  if lintian --fail-on error,warning "$out"/*.deb; then
    echo "lintian: no error, no warning"
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    status=1
  fi
  local runner=("$root/scripts/in-overlay.sh" --private-net)
  [ "${CI:-}" = "true" ] && runner=()
  [ "$(id -u)" -ne 0 ] && runner=(sudo "${runner[@]}")
  "${runner[@]}" "$root/tests/install/deb_install_test.sh" "$out" "$root" 2>&1 | tee "$log"
  count_closing_line "$log" "${PIPESTATUS[0]}"
  rm -f "$log"
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

timings=()
for stage in "${stages[@]}"; do
  stage_start=$SECONDS
  case $stage in
    plain)
      echo "== plain build and tests"
      build "$root/build" && run_ctest "$root/build" -LE 'gateway|java'
      ;;
    gateway)
      echo "== site gateway against a real mosquitto"
      build "$root/build" && run_ctest "$root/build" -L gateway
      ;;
    asan)
      echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
      SDK_SANITIZE=address build "$root/build-asan" -DSDK_BUILD_BENCH=OFF &&
        run_ctest "$root/build-asan" -LE install
      ;;
    tsan)
      echo "== ThreadSanitizer"
      SDK_SANITIZE=thread build "$root/build-tsan" -DSDK_BUILD_BENCH=OFF &&
        run_ctest "$root/build-tsan" -LE 'install|tsan-skip'
      ;;
    fuzz)
      echo "== fuzzing every target for ${fuzz_seconds}s in all"
      if [ -x "$root/fuzz/run.sh" ]; then
        if "$root/fuzz/run.sh" "$root/build-fuzz" "$fuzz_seconds"; then
          passed=$((passed + 1))
        else
          failed=$((failed + 1))
          failures+=("fuzz: a target found a fault or did not run")
          status=1
        fi
      fi
      ;;
    packaging)
      echo "== Debian packages: build, lintian, install, upgrade, use and purge"
      run_packaging
      ;;
    arm64)
      echo "== arm64: cross-built packages, unit and link tests under qemu"
      log=$(mktemp)
      "$root/scripts/cross-arm64.sh" 2>&1 | tee "$log"
      count_closing_line "$log" "${PIPESTATUS[0]}"
      rm -f "$log"
      ;;
    python)
      echo "== Python binding against the plain build, and mypy --strict"
      build "$root/build" && run_pytest "$root/build"
      run_mypy
      ;;
    java)
      echo "== Java binding against the plain build"
      build "$root/build" && run_ctest "$root/build" -L java
      ;;
    site)
      echo "== site: lanes in network namespaces on a bridge"
      build "$root/build" && run_site "$root/build"
      ;;
    *)
      echo "test.sh: unknown stage $stage" >&2
      exit 2
      ;;
  esac
  timings+=("$stage $((SECONDS - stage_start))s")
done

for f in "${failures[@]}"; do echo "failed: $f"; done
echo "stage times: ${timings[*]}"
if [ "$skipped" -gt 0 ]; then
  echo "tests: ${passed} passed, ${failed} failed, ${skipped} skipped"
else
  echo "tests: ${passed} passed, ${failed} failed"
fi
exit $status
