# Writes a C++ source holding the model library text: every data/library/*.txt file,
# in file-name order, concatenated into one string.
file(GLOB files ${DATA_DIR}/*.txt)
list(SORT files)
set(content "")
foreach(f ${files})
  file(READ ${f} text)
  string(APPEND content "${text}\n")
endforeach()
set(delim "KESTROVAN_LIB")
file(WRITE ${OUT}.tmp "// Generated at build time from data/library; do not edit.\n#include <string_view>\nnamespace kv {\nextern const std::string_view EMBEDDED_LIBRARY_TEXT;\nconst std::string_view EMBEDDED_LIBRARY_TEXT = R\"${delim}(${content})${delim}\";\n}\n")
file(RENAME ${OUT}.tmp ${OUT})
