#!/bin/bash
# The real binary in a real terminal: under tmux it starts, draws, reads keys, ends on SIGTERM with
# exit code 143 and by File > Quit with 0, and leaves the terminal's modes as it found them.
# Usage: tmux_test.sh KOLVANE
set -u

kolvane=$(realpath "$1")
command -v tmux >/dev/null || { echo "tmux is not installed: skipped"; exit 77; }

export LC_ALL=C.UTF-8
socket="kolvane-test-$$"
work=$(mktemp -d)
tmuxc() { tmux -L "$socket" -f /dev/null "$@"; }
cleanup() {
    tmuxc kill-server 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    echo "--- the screen:"
    tmuxc capture-pane -p -t kv 2>/dev/null
    exit 1
}

# Waits until the screen (with colours when $2 is -e) matches a pattern.
wait_for_screen() {
    local pattern=$1 flags=${2:-}
    for _ in $(seq 100); do
        tmuxc capture-pane -p $flags -t kv 2>/dev/null | grep -q -- "$pattern" && return 0
        sleep 0.05
    done
    return 1
}

wait_for_file() {
    for _ in $(seq 100); do
        [ -s "$1" ] && return 0
        sleep 0.05
    done
    return 1
}

# kv.cfg: tempo 120, 26 slots, quantization 4, channel 10, intro key 37; each data byte 0x0A is
# stored as 0x0D 0x0A, which here is the channel's low byte.
write_configuration() {
    {
        printf '\x78\x00'
        for i in $(seq 0 24); do
            printf 'Drum%02d\0\0\0\0' $((i + 1))
            printf "\\x$(printf %02x $((35 + i)))\\x00"
        done
        printf '\0\0\0\0\0\0\0\0\0\0\0\0'
        printf '\x04\x00'
        printf '\x0d\x0a\x00'
        printf '\x25\x00'
    } >"$1/kv.cfg"
    [ "$(stat -c %s "$1/kv.cfg")" = 321 ] || fail "kv.cfg is $(stat -c %s "$1/kv.cfg") bytes"
}

# A start screen: white on blue, a double-line box and a text in it.
write_start_screen() {
    local line column
    {
        for line in $(seq 1 25); do
            for column in $(seq 1 80); do
                if [ "$line" = 10 ] && [ "$column" = 30 ]; then
                    printf '\xc9\x1f'
                elif [ "$line" = 10 ] && [ "$column" -gt 30 ] && [ "$column" -lt 50 ]; then
                    printf '\xcd\x1f'
                elif [ "$line" = 10 ] && [ "$column" = 50 ]; then
                    printf '\xbb\x1f'
                elif [ "$line" = 11 ] && [ "$column" = 35 ]; then
                    printf 'T\x1eM\x1eU\x1eX\x1e \x1eC\x1eH\x1eE\x1eC\x1eK\x1e'
                elif [ "$line" = 11 ] && [ "$column" -gt 35 ] && [ "$column" -le 44 ]; then
                    :
                else
                    printf ' \x1f'
                fi
            done
        done
    } >"$1/kv2.lgo"
    [ "$(stat -c %s "$1/kv2.lgo")" = 4000 ] || fail "kv2.lgo is $(stat -c %s "$1/kv2.lgo") bytes"
}

# Starts the program in a folder in an 80 x 25 pane; the pane's shell records the terminal's
# modes before and after, and the exit code.
start_program() {
    local folder=$1
    tmuxc new-session -d -s kv -x 80 -y 25 \
        "stty -g >'$folder/modes.before'; cd '$folder' && '$kolvane' --midi none; echo \$? >'$folder/status'; stty -g >'$folder/modes.after'; sleep 60"
}

program_pid() {
    local shell
    shell=$(tmuxc display-message -p -t kv '#{pane_pid}')
    pgrep -P "$shell" -x kolvane
}

# Checks how the program ended: the exit code, the terminal's modes, the exit line.
check_ending() {
    local folder=$1 code=$2
    wait_for_file "$folder/modes.after" || fail "the program did not end"
    [ "$(cat "$folder/status")" = "$code" ] || fail "exit code $(cat "$folder/status"), not $code"
    cmp -s "$folder/modes.before" "$folder/modes.after" || fail "the terminal's modes changed"
    wait_for_screen "Kolvane 2.00 has terminated." || fail "no exit line on the restored screen"
    tmuxc kill-session -t kv
}

menu_bar=" File    Record    Playback    Settings    Instruments     Edit"

# 1. No start screen: its message box, then on a key the main screen; the program ends on
# SIGTERM with 128 + 15.
first="$work/no-start-screen"
mkdir -p "$first"
write_configuration "$first"
start_program "$first"
wait_for_screen "╔══════" || fail "no message box drawn"
wait_for_screen "File not found!" || fail "the message for the missing start screen is missing"
tmuxc send-keys -t kv Space
wait_for_screen "$menu_bar" || fail "a key did not lead to the main screen"
# Too small a terminal shows a notice; large enough again, the screen comes back.
tmuxc resize-window -t kv -x 70 -y 20
wait_for_screen "Kolvane needs 80 x 25; this terminal is 70 x 20." || fail "no notice when too small"
tmuxc resize-window -t kv -x 80 -y 25
wait_for_screen "$menu_bar" || fail "the screen was not drawn again after the resize"
kill -TERM "$(program_pid)"
check_ending "$first" 143

# 2. A start screen: its glyphs and colours show, a key passes it, and File > Quit typed in the
# terminal ends the program with exit code 0.
second="$work/start-screen"
mkdir -p "$second"
write_configuration "$second"
write_start_screen "$second"
start_program "$second"
wait_for_screen "╔═══════════════════╗" || fail "the start screen's box is missing"
wait_for_screen "TMUX CHECK" || fail "the start screen's text is missing"
wait_for_screen "<Press any key>" || fail "the start screen does not ask for a key"
wait_for_screen $'\e\\[[0-9;]*44m' -e || fail "the start screen is not blue"
tmuxc send-keys -t kv Space
wait_for_screen "$menu_bar" || fail "a key did not pass the start screen"
tmuxc send-keys -t kv f
wait_for_screen "Quit" || fail "F did not open the File menu"
tmuxc send-keys -t kv q
check_ending "$second" 0

echo "PASS"
