# End-to-end runs: the built station driven through its windows on Xvfb,
# with real arecord/aplay/ffmpeg/cvlc on a PulseAudio null sink, as a
# non-root operator in a private mount namespace. They need root to set
# that up and report "skipped" (77) without it. Each run bounds itself
# (E2E_TIMEOUT) below the CTest timeout, so that its own cleanup still runs;
# the CTest timeout also covers a first installation of missing packages.
set(E2E_RUN ${CMAKE_CURRENT_LIST_DIR}/e2e/run-e2e.sh)

# The environment alone (namespace, X, window manager, sound, typing),
# so that a broken machine is told apart from a broken station.
add_test(NAME e2e_environment COMMAND bash ${E2E_RUN} $<TARGET_FILE_DIR:zembolt> env)
set_tests_properties(e2e_environment PROPERTIES
  TIMEOUT 900 ENVIRONMENT "E2E_TIMEOUT=150")

# Without /etc/astra_version: the one message, exit 0; with it: the
# reminder, the main window, exit 0 on closing it.
add_test(NAME e2e_startup COMMAND bash ${E2E_RUN} $<TARGET_FILE_DIR:zembolt> startup)
set_tests_properties(e2e_startup PROPERTIES
  TIMEOUT 600 ENVIRONMENT "E2E_TIMEOUT=150" DEPENDS e2e_environment)

# One whole recording: sound test, start, two pupils, stop and conversion,
# protocol, playback, leaving.
add_test(NAME e2e_whole_road COMMAND bash ${E2E_RUN} $<TARGET_FILE_DIR:zembolt> road)
set_tests_properties(e2e_whole_road PROPERTIES
  TIMEOUT 600 ENVIRONMENT "E2E_TIMEOUT=420" DEPENDS e2e_environment)

# The same road with the station's clock running 30 times faster, so that
# the ten seconds of the sound test and a third pupil's 15-minute limit
# pass on the real timers of the real binary.
add_test(NAME e2e_time_limits COMMAND bash ${E2E_RUN} $<TARGET_FILE_DIR:zembolt> road)
set_tests_properties(e2e_time_limits PROPERTIES
  TIMEOUT 600 ENVIRONMENT "E2E_TIMEOUT=420;E2E_FAKETIME=1" DEPENDS e2e_environment)

# A recording that the real arecord splits into parts (every 2 s, through
# a wrapper on PATH, as it does past 2 GiB): the stop converts them all.
add_test(NAME e2e_split_recording COMMAND bash ${E2E_RUN} $<TARGET_FILE_DIR:zembolt> split)
set_tests_properties(e2e_split_recording PROPERTIES
  TIMEOUT 600 ENVIRONMENT "E2E_TIMEOUT=300" DEPENDS e2e_environment)

# One operator account and one desktop at a time, and no other test
# competing for the CPU while real-time audio runs.
set_tests_properties(e2e_environment e2e_startup e2e_whole_road e2e_time_limits e2e_split_recording PROPERTIES
  RUN_SERIAL TRUE SKIP_RETURN_CODE 77 RESOURCE_LOCK e2e_operator)
