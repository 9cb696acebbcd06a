#!/usr/bin/env bash
# scripts/run without any display: the window it serves is reachable by its user alone, and the
# run stands up to other users and leaves nothing behind. Checks
#   - that another user's refused connections to the X display, made from the moment it listens,
#     do not end the run before its window shows;
#   - every socket that the run's processes listen on: no TCP or UDP socket outside 127.0.0.0/8
#     and ::1; a Unix socket (abstract ones included) that another user can connect to answers
#     only as an X server that refuses a client without the cookie;
#   - the VNC socket that scripts/run names: it answers its own user, asks for a VNC password
#     made for the run (kept 0600 in the run's folder, on no command line and not in the output
#     when there is no terminal), and refuses another user;
#   - that the run makes no shared system folder (/tmp/.X11-unix) as the user;
#   - that the run leaves nothing behind, whether ended by SIGTERM or by its display server
#     ending first.
# Run as root, scripts/run is started as sudo starts it for the user nobody, and daemon is the
# other user; otherwise the checks as another user are left out.
#
#   headless_run_test.sh REPO UTILITY
# UTILITY is an already built tornelvox-utility, started through scripts/run without building.
set -uo pipefail
repo=$1
utility=$2
work=$(mktemp -d)
chmod 755 "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# A copy the other users can read, wherever the checkout is.
cp "$(dirname "${BASH_SOURCE[0]}")/socket_probe.pl" "$work/socket_probe.pl"
chmod 644 "$work/socket_probe.pl"
probe=$work/socket_probe.pl

runner=$(id -un)
as_runner=()
other=()
sudo_env=()
keep_env=()
if ((EUID == 0)); then
    runner=nobody
    as_runner=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    other=(setpriv --reuid=daemon --regid=daemon --clear-groups)
    sudo_env=(SUDO_USER=nobody)
    # sudo does not hand the caller's TMPDIR on (it may be a folder the user cannot write).
    keep_env=(-u TMPDIR)
    # A copy the user can run, whoever owns the build folder.
    if ! "${as_runner[@]}" test -x "$utility"; then
        cp "$utility" "$work/tornelvox-utility" && chmod 755 "$work/tornelvox-utility"
        utility=$work/tornelvox-utility
    fi
fi

run_pid=""
hostile_pid=""
# shellcheck disable=SC2317  # run by finish, the EXIT trap
stop_run() {
    if [[ -n $run_pid ]] && kill -0 -- "-$run_pid" 2>/dev/null; then
        kill -TERM -- "-$run_pid" 2>/dev/null
        for _ in $(seq 100); do kill -0 -- "-$run_pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL -- "-$run_pid" 2>/dev/null
    fi
    run_pid=""
}
# shellcheck disable=SC2317  # run by the EXIT trap
finish() {
    [[ -n $hostile_pid ]] && kill "$hostile_pid" 2>/dev/null
    stop_run
    rm -rf "$work"
    [[ -n $toolkit_runtime ]] && rm -rf "$toolkit_runtime"
    return 0
}
trap finish EXIT

x11_made_before=0
[[ -e /tmp/.X11-unix ]] && x11_made_before=1
# Without a runtime folder (the user nobody has no login session) the window's toolkit makes
# /tmp/runtime-USER, as it does for any program of that user; the test takes it away again.
toolkit_runtime=""
[[ -e /tmp/runtime-$runner ]] || toolkit_runtime=/tmp/runtime-$runner

# Starts scripts/run in a new session, so that the run's processes are found by their session and
# ended together, and waits for its window: the demo prints its adapter's path once the window
# is on screen. $1 names the run's output files.
start_run() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${keep_env[@]}" "${sudo_env[@]}" \
        TORNELVOX_UTILITY="$utility" setsid "$repo/scripts/run" --emulated --full-speed \
        >"$work/$1.out" 2>"$work/$1.err" </dev/null &
    run_pid=$!
    for _ in $(seq 600); do
        grep -q "Emulated adapter at" "$work/$1.out" && break
        kill -0 "$run_pid" 2>/dev/null || break
        sleep 0.1
    done
    if ! grep -q "Emulated adapter at" "$work/$1.out"; then
        fail "scripts/run did not show the window; its output:"
        cat "$work/$1.out" "$work/$1.err"
        return 1
    fi
    echo "--- what scripts/run said"
    cat "$work/$1.err"
}

# Every process of the run's session.
session_pids() {
    local stat fields session
    for stat in /proc/[0-9]*/stat; do
        fields=$(sed 's/.*) //' "$stat" 2>/dev/null) || continue
        read -r _ _ _ session _ <<<"$fields"
        [[ $session == "$run_pid" ]] && basename "$(dirname "$stat")"
    done
}

# Waits up to 10 s for the run's processes to end; then nothing of it may be left.
check_nothing_left() {
    local folder=$1 how=$2
    for _ in $(seq 100); do
        kill -0 -- "-$run_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 -- "-$run_pid" 2>/dev/null && fail "$how: processes of the run outlive it by 10 s"
    [[ -n $folder && -e $folder ]] && fail "$how: the run left $folder"
}

# 1. Another user knocks at every X display without the cookie, from before the run starts. The
# displays already there before the run are not the run's, and are left alone.
x_sockets() {
    local path
    for path in /tmp/.X11-unix/X*; do [[ -S $path ]] && echo "$path"; done
    while read -r _ _ _ _ _ _ _ path; do
        [[ $path == @/tmp/.X11-unix/X* ]] && echo "$path"
    done < <(tail -n +2 /proc/net/unix)
}
displays_before=$(x_sockets)
(
    while :; do
        while read -r path; do
            grep -qxF -- "$path" <<<"$displays_before" && continue
            "${other[@]}" perl "$probe" x "$path"
        done < <(x_sockets)
        sleep 0.01
    done
) >"$work/hostile" 2>&1 &
hostile_pid=$!

if start_run first; then
    kill "$hostile_pid" 2>/dev/null
    hostile_pid=""
    echo "--- refused connections of another user before the window showed: $(grep -c "X refused" "$work/hostile")"
    grep -q "X accepted" "$work/hostile" && fail "another user's client was let in to the display"

    mapfile -t pids < <(session_pids)
    declare -A inodes=()
    for pid in "${pids[@]}"; do
        for fd in /proc/"$pid"/fd/*; do
            target=$(readlink "$fd" 2>/dev/null) || continue
            [[ $target =~ ^socket:\[([0-9]+)\]$ ]] && inodes[${BASH_REMATCH[1]}]=1
        done
    done
    echo "--- processes: ${pids[*]}; sockets: ${#inodes[@]}"

    # /proc/net/{tcp,udp}{,6}: the local address is hex in the kernel's byte order; a listening
    # TCP socket is in state 0A, an unconnected UDP socket in state 07.
    loopback() {
        local address=$1
        if ((${#address} == 8)); then
            [[ ${address:6:2} == 7F ]]
        else
            [[ $address == 00000000000000000000000001000000 ||
                ($address == 0000000000000000FFFF0000* && ${address:30:2} == 7F) ]]
        fi
    }
    for table in tcp tcp6 udp udp6; do
        [[ -r /proc/net/$table ]] || continue  # no IPv6 on this machine
        while read -r _ local _ state _ _ _ _ _ inode _; do
            [[ -n ${inodes[$inode]:-} ]] || continue
            [[ $table == tcp* && $state != 0A ]] && continue
            [[ $table == udp* && $state != 07 ]] && continue
            loopback "${local%:*}" || fail "listens on $table ${local} (not loopback)"
        done < <(tail -n +2 "/proc/net/$table")
    done

    # The Unix sockets the run listens on (state 01 with the listening flag 00010000), those in
    # the abstract namespace (@) too.
    listening_unix=()
    while read -r _ _ _ flags _ _ inode path; do
        [[ -n ${inodes[$inode]:-} && $flags == 00010000 && -n $path ]] && listening_unix+=("$path")
    done < <(tail -n +2 /proc/net/unix)
    echo "--- Unix sockets listened on: ${listening_unix[*]:-none}"

    vnc_socket=$(grep -o '/[^ ]*\.sock' "$work/first.err" | head -n 1)
    served=${vnc_socket%/*}
    if [[ -z $vnc_socket ]]; then
        fail "scripts/run names no VNC socket to reach the window by"
    else
        answer=$(perl "$probe" vnc "$vnc_socket")
        [[ $answer == "RFB "* ]] || fail "the VNC socket does not answer its own user: $answer"
        types=$(perl "$probe" vnc-types "$vnc_socket")
        [[ $types == "types: 2" ]] || fail "the VNC session does not ask only for a password: $types"
        password_file=$served/vnc-password
        grep -q "$password_file" "$work/first.err" ||
            fail "without a terminal, scripts/run does not say where the password is"
        if [[ $(stat -c '%a %U' "$password_file" 2>/dev/null) != "600 $runner" ]]; then
            fail "the password file is not $runner's alone: $(stat -c '%a %U' "$password_file" 2>&1)"
        fi
        password=$(cat "$password_file")
        ((${#password} == 8)) || fail "the password has ${#password} characters, not 8"
        answer=$(perl "$probe" vnc-auth "$vnc_socket" <<<"$password")
        [[ $answer == "VNC accepted" ]] || fail "the run's password is not accepted: $answer"
        # Another password of 8 characters: VNC authentication reads no more.
        wrong=$([[ ${password:0:1} == a ]] && echo b || echo a)${password:1}
        answer=$(perl "$probe" vnc-auth "$vnc_socket" <<<"$wrong")
        [[ $answer == "VNC refused" ]] || fail "another password is let in: $answer"
        grep -qF -- "$password" "$work/first.out" "$work/first.err" &&
            fail "the password is in the run's output, which may be a log"
        for pid in "${pids[@]}"; do
            tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$password" &&
                fail "the password is on the command line of process $pid"
        done
    fi

    if ((${#other[@]})); then
        for path in "${listening_unix[@]}"; do
            answer=$("${other[@]}" perl "$probe" x "$path")
            echo "another user at $path: $answer"
            [[ $answer == refused* || $answer == "X refused" ]] ||
                fail "another user is served at $path: $answer"
        done
    else
        echo "not root: the checks as another user are left out"
    fi

    if ((!x11_made_before)) && [[ -e /tmp/.X11-unix ]]; then
        owner=$(stat -c %U /tmp/.X11-unix)
        [[ $owner == root ]] || fail "the run made the shared /tmp/.X11-unix as $owner"
    fi

    # Ended as a closed session ends it: nothing of the run is left behind.
    kill -TERM -- "-$run_pid" 2>/dev/null
    check_nothing_left "$served" "ended by SIGTERM"
    run_pid=""
fi

# 2. The display server ends first: the utility loses its display, and the run ends by itself,
#    leaving nothing behind.
if start_run second; then
    served=$(grep -o '/[^ ]*\.sock' "$work/second.err" | head -n 1)
    served=${served%/*}
    server=""
    for pid in $(session_pids); do
        [[ $(cat "/proc/$pid/comm" 2>/dev/null) == Xtigervnc ]] && server=$pid
    done
    if [[ -z $server ]]; then
        fail "no Xtigervnc in the run's session"
    else
        kill -TERM "$server"
        check_nothing_left "$served" "its server ended first"
    fi
    run_pid=""
fi

((failures == 0)) && echo "headless scripts/run: nothing served beyond its own user, nothing left"
exit $((failures == 0 ? 0 : 1))
