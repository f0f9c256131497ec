# What the proof assumes and claims, from Frama-C's print of the source as
# it read it (-print -no-unicode: macros expanded, contracts completed with
# \old), one item a line:
#   global: a logic definition, a ghost variable, or a C declaration (the
#           module's variables with their initial values, the functions'
#           prototypes and the signatures of those defined);
#   F: a clause of the contract of function F, with its behavior;
#   F loop N: a clause of the annotation of F's Nth loop;
#   F body: ghost code, a named assertion or a statement contract in F.
# Left out, each because it cannot weaken a claim: the RTE guards (Frama-C
# generates them from the code, and each is a goal that must be proved);
# what WP adds where a smoke test found dead code (labelled Wp; the goal
# lists say where that may be); typedefs, which differ between the
# machines by design and which proof/models.sh holds to the C library.
#
# Fails (exit 1), printing one reason a line to stderr, on what would make
# the proof assume something it does not prove or falsify its record:
#   assumed WHERE: TEXT  an admit clause or an axiom, anywhere: Frama-C
#                        takes it as true without a goal;
#   ghost F: TEXT        ghost code in a body that writes one of the
#                        headers' ghost variables (the record of the calls);
#   unknown LINE         a line outside functions that this script does not
#                        know how to read.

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

# A clause of a contract or of a loop annotation starts with one of these,
# checked or admitted ("check requires", "admit loop invariant"), or in a
# loop, for some behaviors ("for b: loop invariant").
function keyword(line) {
  return line ~ /^ *((admit|check) +)?(requires|ensures|assigns|assumes|behavior|complete|disjoint|terminates|exits|decreases|allocates|frees|breaks|continues|returns)([ :;]|$)/ ||
    line ~ /^ *(for [A-Za-z0-9_, ]+: *)?((admit|check) +)?loop +[a-z]+([ :;]|$)/
}

# Fails on an admitted clause.
function admitted(where, clause) {
  if (clause ~ /^(behavior [A-Za-z0-9_]+: )?(for [A-Za-z0-9_, ]+: *)?admit /)
    bad = bad "\nassumed " where ": " clause
}

# The clauses of a contract or a loop annotation, one a line, with the
# behavior they belong to.
function clauses(text,   n, k, lines, l, cur, out, beh, behind) {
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

# Prints the clauses, each prefixed, failing on an admitted one.
function print_clauses(prefix, text,   n, k, cl) {
  n = split(text, cl, "\n")
  for (k = 1; k <= n; k++)
    if (cl[k] != "") { print prefix ": " cl[k]; admitted(prefix, cl[k]) }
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
    if (keyword(bare(text)) && head ~ /^(for [^:]*: *)?((admit|check) +)?loop /) {
      loops++
      print_clauses(fname " loop " loops, clauses(text))
      return
    }
    if (head ~ /^((admit|check) +)?assert /) {
      label = head; sub(/^((admit|check) +)?assert /, "", label); sub(/:.*$/, "", label)
      if (label == "rte" || label == "Wp") return
    }
    if (head ~ /^admit /) bad = bad "\nassumed " fname " body: " head
    if (head ~ /^ghost / && writes_record(text)) bad = bad "\nghost " fname ": " head
    print fname " body: " head
  } else if (keyword(bare(text))) {
    pending = clauses(text)
  } else {
    if (head ~ /^ghost /) record_variable(text)
    if (head ~ /(^|[^A-Za-z0-9_])(axiom|admit)[ ]/) bad = bad "\nassumed global: " head
    print "global: " head
  }
}

# A declaration or definition: the name of the function, and the contract
# that came before it, if any.
function declaration(line,   name) {
  name = line; sub(/\(.*$/, "", name); sub(/^.*[ *]/, "", name)
  print "global: " line
  if (pending != "") {
    print_clauses(name, pending)
    pending = ""
  }
  return name
}

inside { text = text "\n" $0; if ($0 ~ /\*\//) { inside = 0; annotation(text) }; next }
/\/\*@/ { text = $0; if ($0 ~ /\*\//) annotation(text); else inside = 1; next }
body && /^}$/ { body = 0; next }
body { next }
/^{$/ { body = 1; loops = 0; next }
/^$/ || /^\/\* Generated by Frama-C \*\/$/ { next }
/^typedef [^(]*;$/ { next }
/^[A-Za-z_].*\(/ { fname = declaration($0); next }
/^[A-Za-z_][^(]*;$/ { print "global: " $0; next }
{ bad = bad "\nunknown " $0 }
END {
  if (pending != "") bad = bad "\nunknown a contract that no function follows"
  if (bad != "") { print substr(bad, 2) > "/dev/stderr"; exit 1 }
}
