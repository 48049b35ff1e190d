# Sourced by scripts/run, the whole-program tests and the desktop benchmark: a demo folder with a
# content source and simulators for the program to find.
#
#   demo_prepare DIR BUILD [BYTES]
#                          writes DIR/content with velko-gen of the build folder BUILD, BYTES in all
#                          (24 MiB when not given): the Base Models 1.0.0 on the "stable" channel
#                          and 1.1.0 on "beta", with one unit changed that every selection
#                          installs, and the injector 1.0.0 on "stable", whose program is the
#                          build's stand-in (velko-fake-injector: it listens on the injector's
#                          loopback port and ends on its stop request);
#                          and DIR/home, where MSFS 2024 (Store) and MSFS 2020 (Steam) are found
#                          through their UserCfg.opt files, with Community folders under DIR/sims
#   demo_env DIR           exports the environment that points the program at DIR/home: the
#                          simulators' user folders and its own settings, log and web data folders

demo_prepare() {
  local dir=$1 build=$2 bytes=${3:-$((24 * 1024 * 1024))} base=velko-traffic-base
  local gen=$build/bench/velko-gen
  rm -rf "$dir/content" "$dir/injector"
  mkdir -p "$dir/content" "$dir/injector"
  "$gen" --out "$dir/content" --addon "$base" --channel stable --version 1.0.0 --units 24 --files-per-unit 6 \
    --total-bytes "$bytes" --sets vatsim --models A320,B738,E190 >/dev/null
  cp "$dir/content/channels/$base/stable.json" "$dir/content/channels/$base/beta.json"
  # velko-gen puts every other unit, from the first on, in no optional set: unit 4 is installed with
  # or without the VATSIM set, so the update shows whatever the user chose.
  "$gen" --out "$dir/content" --addon "$base" --channel beta --version 1.1.0 --change-unit 4 >/dev/null
  # A compiled program, so that the process list names it as the injector (a script would be
  # listed under its interpreter's name).
  cp "$build/libs/velko-platform/velko-fake-injector" "$dir/injector/velko-zudodovadaduzoz.exe"
  "$gen" --out "$dir/content" --addon velko-traffic-injector --channel stable --version 1.0.0 \
    --from "$dir/injector" >/dev/null

  local store="$dir/home/local/Packages/Microsoft.Limitless_8wekyb3d8bbwe/LocalCache"
  local steam="$dir/home/roaming/Microsoft Flight Simulator"
  mkdir -p "$store" "$steam" "$dir/sims/msfs2024/Community" "$dir/sims/msfs2020/Community"
  echo "InstalledPackagesPath \"$dir/sims/msfs2024\"" >"$store/UserCfg.opt"
  echo "InstalledPackagesPath \"$dir/sims/msfs2020\"" >"$steam/UserCfg.opt"
}

demo_env() {
  local dir=$1
  export LOCALAPPDATA="$dir/home/local" APPDATA="$dir/home/roaming"
  export XDG_CONFIG_HOME="$dir/home/config" XDG_DATA_HOME="$dir/home/data" XDG_CACHE_HOME="$dir/home/cache"
  export GSETTINGS_BACKEND=memory
}
