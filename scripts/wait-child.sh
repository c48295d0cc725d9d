# Sourced by scripts/demo and scripts/soak.
#   wait_child PID   waits until the child PID has ended, through the traps
#                    that end a wait early, and sets child_status to its code
wait_child() {
  local code
  child_status=""
  while [[ -z "$child_status" ]]; do
    code=0
    wait "$1" || code=$?
    # 127: not this shell's child any more, its code told already.
    ((code != 127)) && kill -0 "$1" 2>/dev/null || child_status=$code
  done
}
