# What the proof assumes and claims, from Frama-C's print of the source as
# it read it (-print -no-unicode: macros expanded, contracts completed with
# \old), one item a line:
#   global: a logic definition or a ghost variable of the headers;
#   F: a clause of the contract of function F, with its behavior;
#   F body: ghost code, a named assertion or a statement contract in F.
# Loop annotations, RTE guards and what WP adds where a smoke test found
# dead code (labelled Wp) are steps of the proof, not part of what it
# states, and are left out. Ghost code in a body that writes one of the
# headers' ghost variables (the record of the calls) would falsify the
# record: it is printed to stderr and the exit status is 1.

function indent(s) { match(s, /^ */); return RLENGTH }

# The annotation without its comment marks, each line kept.
function bare(text) {
  sub(/\/\*@/, "   ", text)
  sub(/[ \n]*\*\/[ ;]*$/, "", text)
  return text
}

# All of it on one line.
function joined(text,   s) {
  s = bare(text)
  gsub(/\n/, " ", s); gsub(/  +/, " ", s); sub(/^ /, "", s); sub(/ $/, "", s)
  return s
}

function keyword(line) {
  return line ~ /^ *(requires|ensures|assigns|assumes|behavior|complete|disjoint|terminates|exits|decreases|allocates|frees|breaks|continues|returns)([ :;]|$)/
}

# A function contract: its clauses, one a line, with the behavior they
# belong to, ready to be prefixed with the function's name.
function contract(text,   n, k, lines, l, cur, out, beh, behind) {
  n = split(bare(text), lines, "\n"); cur = ""; out = ""; beh = ""; behind = -1
  for (k = 1; k <= n; k++) {
    l = lines[k]
    if (l ~ /^ *$/) continue
    if (keyword(l)) {
      if (cur != "") out = out cur "\n"
      if (behind >= 0 && indent(l) <= behind) { beh = ""; behind = -1 }
      if (l ~ /^ *behavior /) {
        behind = indent(l); sub(/^ +/, "", l); beh = l " "; cur = ""
        continue
      }
      sub(/^ +/, "", l); cur = beh l
    } else {
      sub(/^ +/, " ", l); cur = cur l
    }
  }
  if (cur != "") out = out cur "\n"
  gsub(/  +/, " ", out)
  # WP's own clauses, added where a smoke test found a behavior dead.
  gsub(/(^|\n)[^\n]*(requires|ensures|assumes) Wp: [^\n]*/, "", out)
  return out
}

function record_variable(text,   s, n, w) {
  s = joined(text); sub(/^ghost /, "", s); sub(/[=;].*$/, "", s); sub(/\[.*$/, "", s)
  n = split(s, w, " ")
  if (n >= 2) record[w[n]] = 1
}

function writes_record(text,   v, s) {
  s = " " joined(text) " "
  for (v in record)
    if (s ~ ("[^A-Za-z0-9_]" v " *([-+*/%&|^]?=[^=]|<<=|>>=|\\+\\+|--)") ||
        s ~ ("(\\+\\+|--) *" v "[^A-Za-z0-9_]"))
      return 1
  return 0
}

function annotation(text,   head, label) {
  gsub(/\/@ *assert Wp: [^@]*@\/ */, "", text)
  head = joined(text)
  if (body) {
    if (head ~ /^loop /) return
    if (head ~ /^assert /) {
      label = head; sub(/^assert /, "", label); sub(/:.*$/, "", label)
      if (label == "rte" || label == "Wp") return
    }
    if (head ~ /^ghost / && writes_record(text)) bad = bad "\n  " fname ": " head
    print fname " body: " head
  } else if (keyword(bare(text))) {
    pending = contract(text)
  } else {
    if (head ~ /^ghost /) record_variable(text)
    print "global: " head
  }
}

# A declaration or definition: the name of the function, and the contract
# that came before it, if any.
function declaration(line,   name, n, k, cl) {
  name = line; sub(/\(.*$/, "", name); sub(/^.*[ *]/, "", name)
  if (pending != "") {
    n = split(pending, cl, "\n")
    for (k = 1; k <= n; k++)
      if (cl[k] != "") print name ": " cl[k]
    pending = ""
  }
  return name
}

inside { text = text "\n" $0; if ($0 ~ /\*\//) { inside = 0; annotation(text) }; next }
/\/\*@/ { text = $0; if ($0 ~ /\*\//) annotation(text); else inside = 1; next }
body && /^}$/ { body = 0; next }
body { next }
/^{$/ { body = 1; next }
/^[A-Za-z_].*\(/ { fname = declaration($0); next }
END {
  if (pending != "") { print "a contract that no function follows" > "/dev/stderr"; exit 1 }
  if (bad != "") { print "ghost code writes the record:" bad > "/dev/stderr"; exit 1 }
}
