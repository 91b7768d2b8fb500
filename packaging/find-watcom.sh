# Sourced by tests/run-all and packaging/make-release, from the project's
# root: find_watcom sets ORVANTIS_WATCOM_DIR, where it is empty, to the
# default folder of tests/shared-data.env if that is there, exports it,
# and tells whether Open Watcom v2's compiler is in it (or, where it is
# still empty, on PATH).
find_watcom() {
  if [ -z "${ORVANTIS_WATCOM_DIR:-}" ]; then
    local default
    default=$(. tests/shared-data.env && echo "$ORVANTIS_WATCOM_DIR")
    if [ -d "$default" ]; then
      ORVANTIS_WATCOM_DIR=$(cd "$default" && pwd)
    fi
  fi
  export ORVANTIS_WATCOM_DIR=${ORVANTIS_WATCOM_DIR:-}
  local tool
  for tool in wpp bwpp; do
    if [ -n "$ORVANTIS_WATCOM_DIR" ]; then
      [ -x "$ORVANTIS_WATCOM_DIR/$tool" ] && return 0
    else
      command -v "$tool" >/dev/null && return 0
    fi
  done
  return 1
}
