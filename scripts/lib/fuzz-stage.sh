# shellcheck shell=bash
# Sourced by scripts/test: a short libFuzzer pass, every target for
# WEBINSTALLER_FUZZ_SECONDS (default 15) seconds in build-fuzz. A failing
# input (a new one, or one of the corpus that still fails) sets status=1.
echo "== libFuzzer: every target for ${WEBINSTALLER_FUZZ_SECONDS:-15}s" >&2
mkdir -p "$ROOT/build-fuzz"
fuzz_log="$ROOT/build-fuzz/stage.log"
if "$ROOT/scripts/fuzz" "${WEBINSTALLER_FUZZ_SECONDS:-15}" >"$fuzz_log" 2>&1; then
  grep -E "^== fuzz|cov: " "$fuzz_log" >&2 || true
else
  # The fuzzing part of the log; the build's end when the build failed.
  if grep -q "^== fuzz" "$fuzz_log"; then
    sed -n '/^== fuzz/,$p' "$fuzz_log" >&2
  else
    tail -n 40 "$fuzz_log" >&2
  fi
  status=1
  failed "libFuzzer" "$fuzz_log"
fi
