#!/usr/bin/env bash
# Checks the library's layer order in its sources: a file in src/<folder>/
# includes only headers of its own folder or of folders below it, and only
# the platform layer includes the operating system's headers.
#   check_layers.sh SOURCE_DIR
# Ranks: platform 0, api 1, net 2, mem 3, page 4, fs 5, job 6. The loader
# (api/loader.cpp) is the one file that puts the layers together: it stores
# the network and memory layers' fallbacks in the driver slot.
set -eu
src=$1
declare -A rank=([platform]=0 [api]=1 [net]=2 [mem]=3 [page]=4 [fs]=5 [job]=6)
exempt="api/loader.cpp"
os_headers='windows\.h|win[a-z0-9]*\.h|dlfcn\.h|unistd\.h|fcntl\.h|dirent\.h|pthread\.h|sys/[a-z_]+\.h'
faults=0
checked=0
for folder in platform api net mem page fs job; do
  [ -d "$src/$folder" ] || continue
  for file in "$src/$folder"/*.h "$src/$folder"/*.cpp; do
    [ -e "$file" ] || continue
    name=${file#"$src"/}
    checked=$((checked + 1))
    while IFS=: read -r line text; do
      included=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([a-z]*\)\/.*/\1/p' <<<"$text")
      [ -n "$included" ] || continue
      [ -n "${rank[$included]+x}" ] || continue
      if [ "${rank[$included]}" -gt "${rank[$folder]}" ] && [ "$name" != "$exempt" ]; then
        echo "$name:$line: $folder (${rank[$folder]}) includes $included (${rank[$included]}): ${text#"${text%%[![:space:]]*}"}"
        faults=$((faults + 1))
      fi
    done < <(grep -n '#[[:space:]]*include[[:space:]]*"' "$file" || true)
    if [ "$folder" != platform ]; then
      while IFS=: read -r line text; do
        echo "$name:$line: operating-system header outside the platform layer: $text"
        faults=$((faults + 1))
      done < <(grep -nE "#[[:space:]]*include[[:space:]]*<($os_headers)>" "$file" || true)
    fi
  done
done
if [ "$checked" -eq 0 ]; then
  echo "no sources under $src"
  exit 1
fi
if [ "$faults" -ne 0 ]; then
  echo "$faults include(s) against the layer order"
  exit 1
fi
echo "$checked files keep the layer order"
