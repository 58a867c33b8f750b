#!/usr/bin/env bash
# The Debian packages installed, used, upgraded and purged as a site would:
#  1. the previous build's packages are installed (this build's, repacked
#     under a lower version), the operator edits /etc/lanegw/lanegw.json, and
#     this build's packages upgrade them: the edit is kept;
#  2. the examples are built against the installed -dev package with no path
#     given and run, lanectl commands a lanesim lane, lanegw checks its
#     configuration, Debian's python3 imports lanesdk, the man pages are found;
#  3. every package is purged, and nothing of them is left on disk.
#   tests/install/deb_install_test.sh DEB_DIR SOURCE_DIR
# Runs as root and changes the system: in CI for real (a trap purges the
# packages also after a failure); elsewhere scripts/test.sh runs it through
# scripts/in-overlay.sh, so that nothing reaches the machine.
# Ends with "package checks: N passed, M failed".
set -uo pipefail
debs=$(cd "${1:?DEB_DIR}" && pwd)
src=$(cd "${2:?SOURCE_DIR}" && pwd)
offset=${SDK_PACKAGE_PORT_OFFSET:-22600}
work=$(mktemp -d /tmp/sdk-deb-test.XXXXXX)
passed=0
failed=0

mapfile -t files < <(ls "$debs"/*.deb)
[ ${#files[@]} -gt 0 ] || { echo "no packages in $debs" >&2; exit 1; }
packages=()
for f in "${files[@]}"; do packages+=("$(dpkg-deb -f "$f" Package)"); done
version=$(dpkg-deb -f "$debs"/libvivavevadazid1_*.deb Version)
upstream=${version%%-*}

purge_all() {
  dpkg --purge --force-depends "${packages[@]}" >/dev/null 2>&1
}
cleanup() {
  local status=$?
  purge_all
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT

# check WHAT COMMAND...: runs the command, logs its output, counts the result.
check() {
  local what=$1
  shift
  if "$@" >"$work/out" 2>&1; then
    echo "ok      $what"
    passed=$((passed + 1))
  else
    echo "FAILED  $what"
    sed 's/^/        /' "$work/out" | tail -n 30
    failed=$((failed + 1))
  fi
}

# What lies on disk where packages put files (apt's and dpkg's own records,
# caches and logs, and the backups the account tools keep of /etc/passwd and
# its kin, aside): compared before installation and after the purge.
disk_listing() {
  find /usr /etc /var /opt /lib/systemd -xdev \
    \( -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache -o -path /var/log/journal \
       -o -path /var/tmp -o -path /var/lib/systemd/catalog -o -path '/usr/lib/python3*/__pycache__' \) -prune \
    -o -print 2>/dev/null | grep -v -E '^/var/log/(dpkg|apt|alternatives)|^/etc/(passwd|group|shadow|gshadow)-$' |
    sort
}

# ---- the previous build: this build's packages under a lower version --------
previous_version="${upstream}~prev"
mkdir -p "$work/previous"
repack_previous() {
  local f tree
  for f in "${files[@]}"; do
    tree=$work/previous/tree
    rm -rf "$tree"
    dpkg-deb -R "$f" "$tree" || return 1
    sed -i -e "s/^Version: .*/Version: ${previous_version}/" \
      -e "/^Depends:/s/ ${upstream})/ ${previous_version})/g" "$tree/DEBIAN/control"
    dpkg-deb --root-owner-group -b "$tree" "$work/previous/" >/dev/null || return 1
  done
  rm -rf "$tree"
}

installed_version() {
  dpkg-query -W -f='${Version}' "$1"
}

# ---- the checks ---------------------------------------------------------------

before_install() {
  disk_listing >"$work/before"
  repack_previous
}

install_previous() {
  dpkg -i "$work"/previous/*.deb && [ "$(installed_version lanegw)" = "$previous_version" ]
}

edit_config() {
  sed -i 's/"site": "[^"]*"/"site": "edited-by-operator"/' /etc/lanegw/lanegw.json &&
    grep -q edited-by-operator /etc/lanegw/lanegw.json &&
    sha256sum /etc/lanegw/lanegw.json >"$work/edited.sha"
}

upgrade() {
  dpkg -i "${files[@]}" && [ "$(installed_version lanegw)" = "$version" ] &&
    [ "$(installed_version libvivavevadazid1)" = "$version" ]
}

config_kept() {
  sha256sum -c "$work/edited.sha" && [ ! -e /etc/lanegw/lanegw.json.dpkg-new ]
}

gateway_account() {
  getent passwd lanegw && [ "$(stat -c %U /var/lib/lanegw)" = lanegw ] &&
    [ "$(stat -c %U /var/log/lanegw)" = lanegw ] &&
    dpkg-query -W -f='${Conffiles}\n' lanegw | grep -q ' /etc/lanegw/lanegw.json '
}

library_layout() {
  local libdir
  libdir=$(dirname "$(dpkg -L libvivavevadazid1 | grep '/libVIVavevadaZID.so.1$')")
  [ -L "$libdir/libVIVavevadaZID.so.1" ] && [ -e "$libdir/vivavevadazid/libzedUROV.so.1" ] &&
    [ -e "$libdir/vivavevadazid/liblog4.so.1" ] && ! ls "$libdir"/liblog4* "$libdir"/libzedUROV* 2>/dev/null &&
    ldd /usr/bin/lanectl | grep -q "/vivavevadazid/libzedUROV.so.1 " &&
    ! readelf -d /usr/bin/lanectl | grep -q -E 'RPATH|RUNPATH'
}

pkg_config_finds_it() {
  env -u PKG_CONFIG_PATH pkg-config --exists VIVavevadaZID &&
    [ "$(env -u PKG_CONFIG_PATH pkg-config --modversion VIVavevadaZID)" = "$upstream" ]
}

# Runs an example with the SDK's listeners at the next free port offset.
run_with_offset() {
  local log=$1
  shift
  local attempt
  for attempt in 0 1 2 3 4; do
    port_offset=$((offset + attempt * 10))
    if "$@" >"$log" 2>&1; then return 0; fi
    grep -q "already in use" "$log" || break
  done
  cat "$log"
  return 1
}

c_example_with_make() {
  cp -r "$src/examples/c_example" "$work/c_example" &&
    env -u PKG_CONFIG_PATH make -C "$work/c_example" &&
    run_with_offset "$work/c_example.log" run_c_example &&
    grep -q "header $upstream, library $upstream" "$work/c_example.log" &&
    grep -q "SDK_Init -> 0 " "$work/c_example.log" && grep -q "SDK_Exit -> 0 " "$work/c_example.log"
}
run_c_example() {
  env -u LD_LIBRARY_PATH ZIRU_PORT_OFFSET=$port_offset ZIRU_BIND_ADDRESS=127.0.0.1 \
    VIVAVEVADAZID_LOG_DIR="$work/log-c" "${c_example:-$work/c_example/c_example}"
}
c_example_with_cmake() {
  cmake -S "$src/examples/c_example" -B "$work/c_example_cmake" -DCMAKE_C_FLAGS=-Werror &&
    cmake --build "$work/c_example_cmake" &&
    c_example=$work/c_example_cmake/c_example run_with_offset "$work/c_example_cmake.log" run_c_example &&
    grep -q "header $upstream, library $upstream" "$work/c_example_cmake.log"
}

# The C++ example beside one simulated lane that waits for its barrier command
# (the lane notes the command with a late answer that its scenario waits for).
cpp_example_with_cmake() {
  cmake -S "$src/examples/cpp_example" -B "$work/cpp_example" -DCMAKE_BUILD_TYPE=Release &&
    cmake --build "$work/cpp_example" &&
    run_with_offset "$work/cpp_example.log" run_cpp_example &&
    grep -q "RemoteOperateGateOpen 1001 -> 0 " "$work/cpp_example.log" &&
    grep -q "GetDeviceParam 1001 -> 0 " "$work/cpp_example.log"
}
run_cpp_example() {
  printf '1 +0 wait faults=spent timeout=20000\n' >"$work/cpp.scn"
  lanesim --devices 1 --port-offset "$port_offset" --udp-listen off --reconnect 50:200 \
    --fault mode=late,delay=50,cmd=1909,times=1 --scenario "$work/cpp.scn" \
    --exit-after-scenarios --linger 2000 --duration 30000 --quiet &
  local sim=$!
  env -u LD_LIBRARY_PATH ZIRU_PORT_OFFSET=$port_offset ZIRU_BIND_ADDRESS=127.0.0.1 \
    VIVAVEVADAZID_LOG_DIR="$work/log-cpp" timeout 60 "$work/cpp_example/cpp_example" 20
  local status=$?
  wait $sim
  return $status
}

lanectl_commands_a_lane() {
  run_with_offset "$work/lanectl.log" run_lanectl &&
    grep -q "RemoteOperateGateOpen 1001 -> 0 " "$work/lanectl.log" &&
    grep -q "SDK_GetVersion -> $upstream" "$work/lanectl.log"
}
run_lanectl() {
  lanesim --devices 1 --port-offset "$port_offset" --udp-listen off --reconnect 50:200 \
    --duration 30000 --quiet &
  local sim=$!
  printf 'init udp=off\nversion\nwait discovery timeout=20000\nopen 1001\nquit\n' |
    (cd "$work" && timeout 60 lanectl --port-offset "$port_offset" --bind 127.0.0.1 --fail-on-error)
  local status=$?
  kill $sim 2>/dev/null
  wait $sim 2>/dev/null
  return $status
}

python_imports_it() {
  local out
  out=$(cd "$work" && env -u LANESDK_LIBRARY -u PYTHONPATH /usr/bin/python3 -c \
    'import lanesdk; print(lanesdk.version()); print(lanesdk.__file__)') || return 1
  echo "$out"
  [ "$(echo "$out" | head -n 1)" = "$upstream" ] && echo "$out" | grep -q '^/usr/lib/python3/dist-packages/'
}

man_pages_found() {
  man -w lanectl && man -w lanesim && man -w 8 lanegw && man -w 3 SDK_GetVersionNumber &&
    man -w 3 vivavevadazid
}

purge() {
  dpkg --purge "${packages[@]}" && ! dpkg-query -W "${packages[@]}" 2>/dev/null | grep -q .
}

nothing_left() {
  disk_listing >"$work/after"
  diff "$work/before" "$work/after" && ! getent passwd lanegw && ! getent group lanegw
}

echo "packages: ${packages[*]} ($version)"
check "the previous build repacked as ${previous_version}" before_install
check "the previous build installs" install_previous
check "the operator edits /etc/lanegw/lanegw.json" edit_config
check "this build upgrades it" upgrade
check "the upgrade keeps the edited configuration" config_kept
check "the gateway's user, folders and conffile" gateway_account
check "the link and log libraries in the private folder only" library_layout
check "pkg-config finds the SDK with no path" pkg_config_finds_it
check "examples/c_example builds with make and runs" c_example_with_make
check "examples/c_example builds with cmake and runs" c_example_with_cmake
check "examples/cpp_example builds with cmake and runs against lanesim" cpp_example_with_cmake
check "lanectl commands a lanesim lane" lanectl_commands_a_lane
check "lanegw --check-config /etc/lanegw/lanegw.json" lanegw --check-config /etc/lanegw/lanegw.json
check "Debian's python3 imports lanesdk and loads the library" python_imports_it
check "the man pages are found" man_pages_found
check "every package purges" purge
check "nothing of them is left on disk" nothing_left

echo "package checks: ${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
