# The name-value store's regular expressions must come from PCRE's POSIX
# interface, never from the C library's <regex.h>: check the built library's
# imports (PCRE's header renames regcomp/regexec/regfree to pcreposix_*).
find_program(NVSTORE_NM nm)
if(NVSTORE_NM)
  add_test(NAME varnex_nvstore_imports_pcre_posix
           COMMAND sh -c "imports=$(${NVSTORE_NM} -D --undefined-only \"$1\") && \
echo \"$imports\" | grep -qw pcreposix_regcomp && echo \"$imports\" | grep -qw pcreposix_regexec && \
! echo \"$imports\" | grep -qw regcomp" sh $<TARGET_FILE:varnex>)
endif()
