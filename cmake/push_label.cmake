# The label mixed into push revocation tokens. The server's push module
# recomputes each token with its own copy, so a build for a server with
# another label sets it here; the test chat server is handed the same value.
set(PELLIX_PUSH_REVOCATION_LABEL "revoke:" CACHE STRING
  "Push revocation label agreed with the server's push module (7 characters)")
string(LENGTH "${PELLIX_PUSH_REVOCATION_LABEL}" _pellix_label_length)
if(NOT _pellix_label_length EQUAL 7 OR NOT PELLIX_PUSH_REVOCATION_LABEL MATCHES "^[A-Za-z0-9:._+/=@-]+$")
  message(FATAL_ERROR "PELLIX_PUSH_REVOCATION_LABEL must be 7 characters from A-Z a-z 0-9 : . _ + / = @ -")
endif()

# Gives `source` (a file of the client core) the label as a definition; only
# the push client mixes it into its tokens.
function(pellix_push_label source)
  set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS
    PELLIX_PUSH_REVOCATION_LABEL="${PELLIX_PUSH_REVOCATION_LABEL}")
endfunction()
