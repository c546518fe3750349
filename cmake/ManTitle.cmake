# Turns a README written as a manual page ("# name(1)" first) into go-md2man's input: the
# heading becomes the title line with the page's date and source.
file(READ ${IN} text)
string(REGEX REPLACE "^# [^\n]*\n" "" text "${text}")
file(WRITE ${OUT} "% ${TITLE} 1 \"${DATE}\" \"${SOURCE}\" \"User Commands\"\n${text}")
