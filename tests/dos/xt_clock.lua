-- Run by xt.lua (XT_WHERE): writes the machine's emulated time, in
-- seconds, to clock.txt in $XT_DIR about every emulated tenth of a second,
-- so that the tests measure their waits in the XT's own time, which a host
-- slowed by load slows too.
local clock_dir = os.getenv("XT_DIR") or "."
local next_clock = 0
emu.register_periodic(function()
  local now = manager.machine.time:as_double()
  if now < next_clock then return end
  next_clock = now + 0.1
  local tmp = clock_dir .. "/clock.txt.tmp"
  local f = assert(io.open(tmp, "wb"))
  f:write(string.format("%.3f\n", now))
  f:close()
  os.rename(tmp, clock_dir .. "/clock.txt")
end)
-- A machine whose DOS reads keys only when woken by INT 09h has them typed
-- by a script of its own, named by XT_KEY_SCRIPT.
if os.getenv("XT_KEY_SCRIPT") then dofile(os.getenv("XT_KEY_SCRIPT")) end
