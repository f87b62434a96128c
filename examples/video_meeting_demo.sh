#!/usr/bin/env bash
# The video meeting demo: a devserver on loopback and three qxchat hosts whose test cameras run
# at different sizes (alice 320x240, bob 640x480, carol 1280x720). alice creates a video
# meeting, all three join and publish their cameras, and each asks for the other two members'
# pictures from the devserver's conference media server: every host decodes both others at
# their own sizes. alice then cancels carol's picture, and bob stops publishing, which the
# others are told.
#   examples/video_meeting_demo.sh <build-dir>
set -euo pipefail
source "$(dirname "$0")/demo_common.sh"
demo_setup "${1:?usage: examples/video_meeting_demo.sh <build-dir>}" video-meeting-demo
demo_start_devserver --account qxchat/carol/qxchat-token
echo "video-meeting-demo: devserver on 127.0.0.1:$port"

users=(alice bob carol)
# The test camera's capabilities: 0 640x480, 1 1280x720, 2 320x240.
declare -A capability=([alice]=2 [bob]=0 [carol]=1) size=([alice]=320x240 [bob]=640x480 [carol]=1280x720)

fail() {
  echo "video-meeting-demo: FAILED ($*)" >&2
  for who in "${users[@]}"; do echo "---- $who"; cat "$work/$who.out"; done >&2
  exit 1
}
for who in "${users[@]}"; do demo_start_host "$who" --mic-tone 440 --speaker-file /dev/null; done
for who in "${users[@]}"; do demo_wait_login "${host_pid[$who]}" "$work/$who.out"; done

say alice "meet create-video cams"
id=$(await alice 'pfonCreateMultimediaMeeting\(.*reason=(0|200) ' "no meeting" | sed -n 's/.* id=\([^ ]*\) .*/\1/p')
for who in "${users[@]}"; do
  say "$who" "camera 0 ${capability[$who]}"
  say "$who" "meet join $id - 2"
  await "$who" 'pfonJoinMeeting\(reason=(0|200) ' "did not join" >/dev/null
done
for who in "${users[@]}"; do
  say "$who" "publish $id"
  await "$who" 'pfonPublishVideo\(.*reason=(0|200) ' "did not publish" >/dev/null
done
for who in "${users[@]}"; do
  for other in "${users[@]}"; do
    [ "$other" = "$who" ] && continue
    await "$who" "pfonReceiveVideoMeetingMessage\\(var=601 .*who=$other " "never heard of $other's video" >/dev/null
    say "$who" "member-video $other"
  done
done
for who in "${users[@]}"; do
  for other in "${users[@]}"; do
    [ "$other" = "$who" ] && continue
    await "$who" "pfonRemoteVideoRatio\\(call=[^ ]+ ${size[$other]} type=1 member=$other\\)" \
      "no picture of $other at ${size[$other]}" >/dev/null
    echo "video-meeting-demo: $who sees $other at ${size[$other]}"
  done
done
say alice "member-video-cancel carol"
await alice 'pfonCancelConferenceMemberVideo\(.*member=carol ' "the cancel was not answered" >/dev/null
say bob "unpublish $id"
await alice 'pfonReceiveVideoMeetingMessage\(var=607 .*who=bob ' "alice was not told bob stopped" >/dev/null
await carol 'pfonReceiveVideoMeetingMessage\(var=607 .*who=bob ' "carol was not told bob stopped" >/dev/null
echo "video-meeting-demo: every member saw the others at their sizes; a cancel and an unpublish were told"
