# The statements of Frama-C's print (-print with -kernel-msg-key
# printer:sid, which puts "/* sid:N */" before each), one a line: "N<TAB>F:
# TEXT #K", the Kth statement of function F that reads TEXT. WP names the
# smoke tests at a statement by its number N, which any edit before it
# changes; prove.sh lists them by what this gives instead, so a list
# changes only when the code it tests does. The annotations that the print
# puts before the statement they belong to (the loops', the RTE guards',
# WP's own) are not the statement's text, nor is WP's own assertion where
# a smoke test found a ghost statement dead.

function trim(s) { gsub(/[ \t]+/, " ", s); sub(/^ /, "", s); sub(/ $/, "", s); return s }

function statement(text,   key, k) {
  # WP's own assertion in dead ghost code.
  gsub(/\/@ *assert Wp: [^@]*@\/ */, "", text)
  if (text ~ /^\/\*@ *((for [^:]*: *)?((admit|check) +)?loop |assert (rte|Wp):)/) return
  key = fname ": " text
  seen[key]++
  for (k = 1; k <= waiting; k++) print number[k] "\t" key " #" seen[key]
  waiting = 0
}

/^[A-Za-z_].*\(/ && !/;$/ { fname = $0; sub(/\(.*$/, "", fname); sub(/^.*[ *]/, "", fname); next }
/^ *\/\* sid:[0-9]+ \*\/$/ { s = $0; gsub(/[^0-9]/, "", s); number[++waiting] = s; next }
waiting && inside { text = text " " trim($0); if ($0 ~ /\*\//) { inside = 0; statement(text) }; next }
waiting && /^ *\/\*@/ && !/\*\// { inside = 1; text = trim($0); next }
waiting { statement(trim($0)) }
