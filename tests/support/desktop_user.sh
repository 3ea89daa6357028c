# The unprivileged user and private folders a desktop for end-to-end tests and
# benchmarks runs with (source it). Compositors do not run as root: as root, the
# desktop and its programs run as a user made for the purpose. Sets `work`
# (removed at exit), `home` (the user's home with private XDG folders), `pids`
# (ended at exit), `as_user` (the command prefix that runs as that user) and
# `session` (the clean environment the desktop's programs get); `store` is
# Quillo's store in that home, `check` counts failed conditions in `failures`
# and `rows` answers a query on the store.
work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

as_user=()
if [ "$(id -u)" -eq 0 ]; then
  user=quillo-e2e
  id "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user" || {
    echo "SKIP: cannot make an unprivileged user for the desktop"
    exit 77
  }
  as_user=(setpriv --reuid="$(id -u $user)" --regid="$(id -g $user)" --init-groups)
fi
home=$work/home
mkdir -p "$home/run" "$home/data" "$home/cache" "$home/config"
chmod 700 "$home/run"
[ ${#as_user[@]} -gt 0 ] && chown -R "$user:" "$home"

# Only what the desktop needs: nothing of the caller's X11 or session bus.
session=(env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data"
  XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" LANG=C.UTF-8
  QUILLO_MAKER_URL="${QUILLO_MAKER_URL:-http://127.0.0.1:9}" TORVEN_MAKER_URL="${TORVEN_MAKER_URL:-http://127.0.0.1:9/}")

app_id=app.quillo.Quillo
data=$home/data/$app_id
store=$data/snapso.sqlite
failures=0
check() { # description, condition
  if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}
rows() { sqlite3 "$store" "$1"; }
