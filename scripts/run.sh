#!/usr/bin/env bash
# Builds the program and its data (a Release; no tests, benchmarks or picture tools) and starts
# Kolvane in its working folder (default ~/kolvane, or $KOLVANE_WORKDIR), seeded on the first
# run with the bundled songs and the default kv.cfg and kv2.lgo, so that saving never changes the
# repository. Installs only what building and running need. Arguments go to kolvane.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
# The program, its data and the synthesizer's module; the JACK and Link modules only when this
# run asks for them (a whole build, as the tests make, builds them all).
targets="kolvane kolvane_default_data"
asked=" $* ${KOLVANE_MIDI:-} ${KOLVANE_MIDI_IN:-} "
[[ $asked == *jack* || $asked == *" --list-midi "* ]] && targets+=" kolvane-jack"
[[ $asked == *" --link"* ]] && targets+=" kolvane-link"
KOLVANE_TARGETS=$targets "$root/scripts/build.sh" build Release -DBUILD_TESTING=OFF \
  -DKOLVANE_TOOLS=OFF
work=${KOLVANE_WORKDIR:-$HOME/kolvane}
mkdir -p "$work"
for f in "$root"/build/data/*; do
  [[ -f "$f" ]] || continue
  [[ -e "$work/$(basename "$f")" ]] || cp "$f" "$work/"
done
cd "$work"
# The default device is the synthesizer on the audio output, else the ALSA sequencer. A machine
# with neither (a server, a container) still gets a working program, without MIDI.
if [[ -z "${KOLVANE_MIDI:-}" && " $* " != *" --midi"* ]]; then
  runtime=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}
  if [[ ! -e /dev/snd/seq && ! -S "$runtime/pulse/native" && ! -S "$runtime/pipewire-0" ]] &&
     ! compgen -G "/dev/snd/pcmC*p" >/dev/null; then
    echo "run.sh: this machine has no audio output and no MIDI sequencer; starting with --midi none" >&2
    echo "run.sh: (see MIDI set-up in the README, e.g. --midi synth:song.wav)" >&2
    export KOLVANE_MIDI=none
    sleep 2
  fi
fi
exec "$root/build/kolvane" "$@"
