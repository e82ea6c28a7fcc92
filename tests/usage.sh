# Sourced first by the test scripts: -h or --help prints the script's
# leading comment (its usage) and exits, rather than being taken for a
# build folder or a command.
case ${1-} in
  -h|--help)
    sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"
    exit 0
    ;;
esac
