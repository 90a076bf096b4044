# Writes a C++ source holding one text constant: every *.txt file of DATA_DIR, in file-name
# order, concatenated. Used for the model library and the model comments.
file(GLOB files ${DATA_DIR}/*.txt)
list(SORT files)
set(content "")
foreach(f ${files})
  file(READ ${f} text)
  string(APPEND content "${text}\n")
endforeach()
set(delim "KESTROVAN_DATA")
file(WRITE ${OUT}.tmp "// Generated at build time; do not edit.\n#include <string_view>\nnamespace kv {\nextern const std::string_view ${VAR};\nconst std::string_view ${VAR} = R\"${delim}(${content})${delim}\";\n}\n")
file(RENAME ${OUT}.tmp ${OUT})
