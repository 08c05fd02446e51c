# Round trip against payload size: the service next to raw loopback TCP.
# gnuplot -e "csv='roundtrip.csv'; png='roundtrip.png'" roundtrip.gp
set terminal pngcairo size 900,560 font "sans,11"
set output png
set datafile separator ","
set key top left
set grid
set title "Greeting round trip against payload size (median, bars: min to max)"
set xlabel "payload (MB)"
set ylabel "round trip (ms)"
plot csv skip 1 using ($1/1e6):2:3:4 with yerrorlines lw 2 title "greeting (benchmark client, server program)", \
     csv skip 1 using ($1/1e6):5:6:7 with yerrorlines lw 2 title "raw TCP, one-byte answer"
