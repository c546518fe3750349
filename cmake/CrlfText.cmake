# Copies the text file IN to OUT with Windows line ends (CRLF), for Windows' editors.
#   cmake -DIN=README.md -DOUT=README.txt -P cmake/CrlfText.cmake
file(READ ${IN} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
