#!/usr/bin/env bash
# The meeting demo: a devserver on loopback and four qxchat hosts whose test microphones send
# a tone each (alice 440 Hz, bob 660 Hz, carol 880 Hz, dave 1250 Hz). alice creates a voice
# meeting with a password and joins it at once, invites bob (who accepts the incoming meeting
# call) and carol joins by the meeting's id; each speaker file then holds the other two tones and
# not its own. dave joins late, and then each hears the other three. alice takes dave's speak
# right and his tone is gone from what the others hear within a second; alice removes carol, who
# is told her meeting ended, and the others get the notice; bob leaves by ExitMeeting with the
# meeting's id as the callbacks give it (30 characters), and alice and dave are told and no
# longer hear him. Then an interphone of alice, bob and carol: only the floor holder is heard,
# first alice, then, once she has released the floor, bob. alice dismisses both meetings and
# every call was released once.
#   examples/meeting_demo.sh <build-dir>
set -euo pipefail
source "$(dirname "$0")/demo_common.sh"
demo_setup "${1:?usage: examples/meeting_demo.sh <build-dir>}" meeting-demo
tonefreq="$build/tools/tonefreq/tonefreq"
[ -x "$tonefreq" ] || { echo "meeting-demo: $tonefreq is missing; build first"; exit 2; }

demo_start_devserver --account qxchat/carol/qxchat-token --account qxchat/dave/qxchat-token
echo "meeting-demo: devserver on 127.0.0.1:$port"

users=(alice bob carol dave)
declare -A tone=([alice]=440 [bob]=660 [carol]=880 [dave]=1250)

fail() {
  echo "meeting-demo: FAILED ($*)" >&2
  for who in "${users[@]}"; do echo "---- $who"; cat "$work/$who.out"; done >&2
  ls -l "$work" >&2; tail -20 "$work/devserver.err" >&2
  exit 1
}

for who in "${users[@]}"; do
  demo_start_host "$who" --mic-tone "${tone[$who]}" --speaker-file "$work/$who.wav"
done
for who in "${users[@]}"; do demo_wait_login "${host_pid[$who]}" "$work/$who.out"; done

count() { grep -c -E "$2" "$work/$1.out" || true; }

# Seconds of sound in the host's speaker file (48 kHz, 16-bit mono after a 44-byte header).
heard() {
  local size
  size=$(stat -c %s "$work/$1.wav" 2>/dev/null || echo 0)
  awk -v s="$size" 'BEGIN { printf "%.2f", (s > 44 ? (s - 44) / 96000 : 0) }'
}
# Level in dBFS of each tone over [from, to) of the host's speaker file: "440=-20.1 660=..."
levels() { # host, from, to
  "$tonefreq" "$work/$1.wav" --levels 440,660,880,1250 --from "$2" --to "$3" 2>/dev/null |
    awk '{ printf "%d=%s ", $1, $3 }'
}
# True when every tone of the list is over -35 dBFS and every other one under -50.
only() { # levels, wanted tones...
  local levels=$1; shift
  awk -v l="$levels" -v want=" $* " 'BEGIN {
    n = split(l, kv, " "); found = 0
    for (i = 1; i <= n; i++) {
      split(kv[i], p, "="); found++
      if (index(want, " " p[1] " ")) { if (p[2] + 0 < -35) exit 1 } else if (p[2] + 0 > -50) exit 1
    }
    exit found == 4 ? 0 : 1 }'
}
# Waits until the last second the host heard holds exactly these tones.
hears_only() { # host, tones...
  local who=$1 deadline=$((SECONDS + patience)) now l=""
  shift
  while :; do
    now=$(heard "$who")
    if awk -v n="$now" 'BEGIN { exit n >= 1.5 ? 0 : 1 }'; then
      l=$(levels "$who" "$(awk -v n="$now" 'BEGIN { print n - 1 }')" "$now")
      only "$l" "$@" && { echo "meeting-demo: $who hears $* ($l)"; return 0; }
    fi
    [ $SECONDS -ge $deadline ] && fail "$who should hear only $*; heard $l"
    sleep 0.2
  done
}
# Waits until the host has heard half a second more than at the mark, past one second after
# it, and checks that part holds exactly these tones: what changed at the mark took at most a
# second to be heard.
hears_within_a_second() { # host, mark, tones...
  local who=$1 mark=$2 deadline=$((SECONDS + patience)) l
  shift 2
  until awk -v n="$(heard "$who")" -v m="$mark" 'BEGIN { exit n >= m + 1.5 ? 0 : 1 }'; do
    [ $SECONDS -ge $deadline ] && fail "$who heard nothing after the change"
    sleep 0.1
  done
  l=$(levels "$who" "$(awk -v m="$mark" 'BEGIN { print m + 1 }')" "$(awk -v m="$mark" 'BEGIN { print m + 1.5 }')")
  only "$l" "$@" || fail "$who should hear only $* a second after the change; heard $l"
  echo "meeting-demo: a second later $who hears $* ($l)"
}

# alice creates the meeting and is in its call at once.
say alice "meet create demo-meeting s3cret-pass"
created=$(await alice 'pfonCreateMultimediaMeeting\(.*reason=(0|200) ' "the meeting was not created")
meeting=$(sed -n 's/.* id=\([^ ]*\) .*/\1/p' <<<"$created")
echo "meeting-demo: alice created meeting $meeting"

[ ${#meeting} -eq 30 ] || fail "the meeting's id $meeting is not of 30 characters"

# bob is invited and accepts the incoming meeting call; carol joins by the id.
say alice "meet invite $meeting bob"
await bob 'pfonMeetingIncoming\(' "bob's invitation did not arrive" >/dev/null
say bob "meet accept"
say carol "meet join $meeting s3cret-pass"
hears_only alice 660 880
hears_only bob 440 880
hears_only carol 440 660

# dave joins late: from then on each hears the other three.
say dave "meet join $meeting s3cret-pass"
await dave 'pfonJoinMeeting\(reason=(0|200) ' "dave did not join" >/dev/null
hears_only alice 660 880 1250
hears_only bob 440 880 1250
hears_only carol 440 660 1250
hears_only dave 440 660 880

# alice takes dave's speak right: within a second 1250 Hz is gone from the others' files.
mark_alice=$(heard alice) mark_bob=$(heard bob) mark_carol=$(heard carol)
say alice "meet mute $meeting dave"
await alice 'pfonSetMeetingSpeakListen\(.*reason=(0|200) ' "dave's speak right was not taken" >/dev/null
hears_within_a_second alice "$mark_alice" 660 880
hears_within_a_second bob "$mark_bob" 440 880
hears_within_a_second carol "$mark_carol" 440 660

# alice removes carol: carol's meeting ends, the others get the removal notice (303).
say alice "meet kick $meeting carol"
await alice 'pfonDeleteMemberMultiMediaMeeting\(.*reason=(0|200) ' "carol was not removed" >/dev/null
await carol 'pfonExitMeeting\(' "carol was not told she left" >/dev/null
for who in bob dave; do
  await "$who" 'pfonReceiveVoiceMeetingMessage\(var=303 .*who=carol' "$who did not hear of carol's removal" >/dev/null
done
echo "meeting-demo: carol was removed and told so; bob and dave got the notice"
hears_only dave 440 660

# bob, who came in by invitation, leaves with the meeting's id as every callback gave it: his
# call ends, alice and dave are told (302), dave hears alice alone and alice nobody.
say bob "meet exit $meeting"
await bob "ExitMeeting\\($meeting\\) -> 0" "bob's ExitMeeting with $meeting was refused" >/dev/null
await bob 'pfonExitMeeting\(' "bob's meeting call did not end" >/dev/null
for who in alice dave; do
  await "$who" 'pfonReceiveVoiceMeetingMessage\(var=302 .*who=bob' "$who was not told bob left" >/dev/null
done
hears_only dave 440
hears_only alice
echo "meeting-demo: bob left by ExitMeeting $meeting"

# alice dismisses the meeting: her call and dave's end.
say alice "meet dismiss $meeting"
await alice 'pfonDismissMultiMediaMeeting\(.*reason=(0|200) ' "the meeting was not dismissed" >/dev/null
for who in alice dave; do
  await "$who" 'pfonExitMeeting\(' "$who's meeting call did not end" >/dev/null
done
echo "meeting-demo: the voice meeting was dismissed"

# The interphone: alice creates it and joins its call, bob and carol join by its id.
say alice "meet interphone bob carol"
created=$(await alice 'pfonCreateInterphoneMeeting\(.*reason=(0|200) ' "the interphone was not created")
interphone=$(sed -n 's/.* id=\([^ )]*\).*/\1/p' <<<"$created")
echo "meeting-demo: alice created interphone $interphone"
for who in bob carol; do
  await "$who" "pfonReceiveInterphoneMeetingMessage\\(var=201 .*id=$interphone" "$who was not told of the interphone" >/dev/null
  say "$who" "meet join $interphone"
done

# alice holds the floor: bob and carol hear her alone, and she hears nobody.
say alice "meet mic take $interphone"
await alice 'pfonControlInterphoneMic\(.*reason=(0|200) .*take=1' "alice did not get the floor" >/dev/null
hears_only bob 440
hears_only carol 440
hears_only alice
# alice releases, bob takes it: the tone heard follows.
say alice "meet mic release $interphone"
await alice 'pfonControlInterphoneMic\(.*reason=(0|200) .*take=0' "alice did not release the floor" >/dev/null
say bob "meet mic take $interphone"
await bob 'pfonControlInterphoneMic\(.*reason=(0|200) .*take=1' "bob did not get the floor" >/dev/null
hears_only alice 660
hears_only carol 660

# alice dismisses the interphone: every call has ended, each with one release.
say alice "meet dismiss $interphone"
await alice 'pfonDismissMultiMediaMeeting\(' "the interphone was not dismissed" >/dev/null
status=0
# A meeting call's end is one pfonExitMeeting (or pfonExitInterphoneMeeting): two for each host
# but dave, who was in the meeting alone.
declare -A calls=([alice]=2 [bob]=2 [carol]=2 [dave]=1)
ends() { count "$1" 'pfonExit(Interphone)?Meeting\('; }
for who in "${users[@]}"; do
  deadline=$((SECONDS + patience))
  until [ "$(ends "$who")" -ge "${calls[$who]}" ]; do
    [ $SECONDS -ge $deadline ] && fail "$who's interphone call did not end"
    sleep 0.1
  done
done
# Once the hosts have quit, their outputs are whole: a second release would be in them.
for who in "${users[@]}"; do say "$who" quit; done
deadline=$((SECONDS + patience))
for pid in "${pids[@]:1}"; do
  while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
done
for who in "${users[@]}"; do
  if [ "$(ends "$who")" != "${calls[$who]}" ]; then
    echo "meeting-demo: FAILED ($who saw its ${calls[$who]} meeting calls end $(ends "$who") times)"
    status=1
  fi
done
[ $status -eq 0 ] && echo "meeting-demo: both meetings carried the tones they should and every call was released once"
exit $status
