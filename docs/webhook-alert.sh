#!/bin/sh
# webhook-alert.sh URL: posts one alert of vantrel-record to a chat webhook
# that takes {"text": "..."} (Slack, Mattermost, Rocket.Chat and the like).
#
#   VANTREL_NOTIFY="/usr/local/bin/webhook-alert.sh https://chat.example/hooks/KEY"
#
# The facts come only from the environment; jq builds the whole body from
# them, so no text of a game server is ever pasted into JSON or a shell
# line. A failure (curl exits non-zero) makes the recorder try again on its
# next run.
set -eu
url="$1"
jq -n '{text: (
    if env.VANTREL_EVENT == "down"
    then "\(env.VANTREL_NAME) (\(env.VANTREL_SERVER)) is down since \(env.VANTREL_SINCE): \(env.VANTREL_REASON)"
    else "\(env.VANTREL_NAME) (\(env.VANTREL_SERVER)) is up again, \(env.VANTREL_PLAYERS) playing \(env.VANTREL_MAP), after being down since \(env.VANTREL_SINCE)"
    end)}' |
    curl --silent --show-error --fail --max-time 8 \
         --header 'Content-Type: application/json' --data-binary @- "$url"
