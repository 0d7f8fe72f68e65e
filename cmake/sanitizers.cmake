# VELLORAN_SANITIZE=address builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# VELLORAN_SANITIZE=thread with ThreadSanitizer. Applied globally so that every object of a test
# program carries the same instrumentation.
if(VELLORAN_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(VELLORAN_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT VELLORAN_SANITIZE STREQUAL "")
    message(FATAL_ERROR "VELLORAN_SANITIZE must be empty, 'address' or 'thread'")
endif()
