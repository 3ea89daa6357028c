# Sourced inside a private X session: starts quillo from build folder $1 with an
# empty XDG home and waits until its store exists. $2, when given, is a command
# that is run with quillo's data folder before it starts (to seed its store).
# Sets home, pid and store; the home is removed when the calling shell exits.
home=$(mktemp -d); trap "rm -rf $home" EXIT
export XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config QT_QPA_PLATFORM=xcb
if [ -n "${2:-}" ]; then $2 "$XDG_DATA_HOME/app.quillo.Quillo"; fi
"$1/app/quillo" >"$home/quillo.out" 2>&1 &
pid=$!
store=$home/data/app.quillo.Quillo/snapso.sqlite
for _ in $(seq 200); do [ -f "$store" ] && break; sleep 0.05; done
