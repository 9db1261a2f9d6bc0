# cmake -DSOURCE=in -DOUTPUT=out -P MeshtoolCrlf.cmake: copies a text file
# with CR LF line ends, whatever ends it had.
file(READ "${SOURCE}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
