# bash completion for tq-k8s: the action, then the action's target, then the
# options that command reads, with hints for their values. Options are offered
# only where tq-k8s reads them: after the target word (after the action for
# start, up, stop, doctor and status), up to the first word that is neither an option nor a value.

# The target words of action $1.
_tq_k8s_targets() {
  case $1 in
    create) echo db helm values cluster services ;;
    delete) echo db helm cluster ;;
    upgrade) echo db helm ;;
    install) echo k3s helm kind all ;;
    extract) echo charts ;;
    help) echo db k3s helm kind values cluster services ;;
  esac
}

# The options that the command "$1 $2" reads.
_tq_k8s_options() {
  case "$1 $2" in
    start\ * | up\ *) echo -f -r -n -b -t -j -build -dry-run ;;
    stop\ *) echo -f -r -n -dry-run ;;
    doctor\ *) echo -f -r -dry-run ;;
    status\ *) echo -f -r -n -o ;;
    "create db" | "upgrade db") echo -f -r -n -d -m -M -dry-run ;;
    "delete db") echo -r -n -d -m -M -dry-run ;;
    "create helm" | "upgrade helm") echo -f -r -n -dry-run ;;
    "delete helm") echo -f -r -n -dry-run ;;
    "create values") echo -f -r -c -dry-run ;;
    "create cluster" | "delete cluster") echo -f -r -dry-run ;;
    "create services") echo -f -r -b -t -j -build -dry-run ;;
    "install kind") echo -a -v -dry-run ;;
    "install helm") echo -a -dry-run ;;
    "install k3s" | "extract charts") echo -dry-run ;;
    install\ *) echo -a -v -dry-run ;;
  esac
}

# The make targets of the service folders' Makefiles, and the default "all".
_tq_k8s_make_targets() {
  local makefile line rule='^([A-Za-z0-9][A-Za-z0-9_.-]*)[[:space:]]*:([^=]|$)'
  echo all
  for makefile in ./tq-*/Makefile; do
    [ -f "$makefile" ] || continue
    while IFS= read -r line; do
      [[ $line =~ $rule ]] && echo "${BASH_REMATCH[1]}"
    done <"$makefile"
  done
}

# Sets COMPREPLY to the values of option $1 that begin with $2, each after $3.
_tq_k8s_values() {
  local option=${1##*-} cur=$2 prefix=$3 file values=()
  case $option in
    r)
      for file in ./*-values.yaml; do
        [ -f "$file" ] || continue
        file=${file#./}
        values+=("${file%-values.yaml}")
      done ;;
    a) values=(amd64 arm64) ;;
    o) values=(json) ;;
    t) mapfile -t values < <(_tq_k8s_make_targets | sort -u) ;;
    c) compopt -o filenames 2>/dev/null; mapfile -t values < <(compgen -f -- "$cur") ;;
    f) compopt -o filenames 2>/dev/null; mapfile -t values < <(compgen -d -- "$cur") ;;
  esac
  COMPREPLY=()
  for file in "${values[@]}"; do
    [[ $file == "$cur"* ]] && COMPREPLY+=("$prefix$file")
  done
}

_tq_k8s() {
  COMPREPLY=()
  ((COMP_CWORD >= 1)) || return
  # The words after "tq-k8s" up to the cursor, with each "-name=value" that bash
  # split at "=" joined again.
  local words=() word i glue=0
  for ((i = 1; i <= COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if ((glue)) || [[ $word == = && ${#words[@]} -gt 0 && ${words[-1]} == -* && ${words[-1]} != *=* ]]; then
      words[-1]+=$word
      [[ $word == = ]] && glue=1 || glue=0
    else
      words+=("$word")
      glue=0
    fi
  done
  local count=${#words[@]} cur=${words[-1]}

  if ((count == 1)); then
    mapfile -t COMPREPLY < <(compgen -W "create delete upgrade install extract start up stop doctor status version help" -- "$cur")
    return
  fi
  local first=2
  case ${words[0]} in
    start | up | stop | doctor | status) first=1 ;;
    version) return ;;
    install)
      # Without a target word the options follow the action.
      if [[ ${words[1]} == -* ]] && ((count > 2)); then
        first=1
      elif ((count == 2)); then
        mapfile -t COMPREPLY < <(compgen -W "$(_tq_k8s_targets install)" -- "$cur")
        [[ $cur == -* ]] && mapfile -t COMPREPLY < <(compgen -W "-a -v -dry-run" -- "$cur")
        return
      fi ;;
    *)
      if ((count == 2)); then
        mapfile -t COMPREPLY < <(compgen -W "$(_tq_k8s_targets "${words[0]}")" -- "$cur")
        return
      fi ;;
  esac

  # Read the option window the way tq-k8s does, up to the word before the cursor.
  for ((i = first; i < count - 1; i++)); do
    case ${words[i]} in
      -build | --build | -dry-run | --dry-run | -*=*) ;;
      - | --) return ;;
      -*)
        # A text option without "=" takes the next word as its value.
        if ((i == count - 2)); then
          _tq_k8s_values "${words[i]}" "$cur" ""
          return
        fi
        ((i++)) ;;
      *) return ;;
    esac
  done
  case $cur in
    -*=*)
      # Bash replaces only the value when it split the word at "=".
      local prefix=""
      [[ ${COMP_WORDS[COMP_CWORD]} == -*=* ]] && prefix=${cur%%=*}=
      _tq_k8s_values "${cur%%=*}" "${cur#*=}" "$prefix" ;;
    '' | -*)
      mapfile -t COMPREPLY < <(compgen -W "$(_tq_k8s_options "${words[0]}" "${words[1]}")" -- "$cur") ;;
  esac
}

complete -F _tq_k8s tq-k8s
