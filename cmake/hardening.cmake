# Hardening of the programs, as Debian 12 builds its own packages
# (dpkg-buildflags with hardening=+all): glibc's checked string and memory
# functions, stack protectors, position-independent programs and a
# read-only relocation table resolved at start. On Windows the linker's
# equivalents: address space randomisation with high-entropy addresses, and
# data pages that never execute. VESK_HARDEN=OFF builds the same code
# without them, for benchmarks side by side. Left out of the sanitizer and
# fuzzing builds, whose own instrumentation replaces these checks.
option(VESK_HARDEN "Build the programs with the platform's hardening" ON)

if(VESK_HARDEN AND NOT VESK_SANITIZE AND NOT VESK_FUZZ)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    include(CheckPIESupported)
    check_pie_supported()
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    # The checked functions need optimisation; glibc warns without it.
    add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
    add_compile_options(-fstack-protector-strong)
    add_link_options(LINKER:-z,relro LINKER:-z,now)
  elseif(WIN32)
    add_link_options(LINKER:--dynamicbase LINKER:--nxcompat LINKER:--high-entropy-va)
  endif()
endif()
