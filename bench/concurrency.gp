# Greetings per second against concurrent callers: the server at each
# thread pool size, the grid's servers and the gRPC peer beside a thread-per-connection echo
# and an epoll echo.
# gnuplot -e "csv='concurrency.csv'; png='concurrency.png'" concurrency.gp
set terminal pngcairo size 900,640 font "sans,11"
set output png
set datafile separator ","
set key below maxrows 5
set grid
set logscale x 2
set logscale y 10
set yrange [2000:3000000]
set xrange [0.8:80]
set xtics (1, 4, 16, 64)
set format y "%.0s%c"
set title "Empty immediate greetings against concurrent callers, each on its own connection (medians)"
set xlabel "concurrent callers"
set ylabel "answers per second"
plot csv using 1:"threaded_echo" with linespoints lw 2 dt 2 title "echo, a thread per connection", \
     csv using 1:"epoll_echo" with linespoints lw 2 dt 2 title "echo, one epoll thread", \
     csv using 1:"epoll_echoes" with linespoints lw 2 dt 2 title "echo, an epoll loop per server core", \
     csv using 1:"default" with linespoints lw 3 title "server, default thread pool (1)", \
     csv using 1:"pool2" with linespoints lw 2 title "server, Ice.ThreadPool.Server.Size=2", \
     csv using 1:"pool4" with linespoints lw 2 title "server, Size=4", \
     csv using 1:"pool8" with linespoints lw 2 title "server, Size=8", \
     csv using 1:"pool16" with linespoints lw 2 title "server, Size=16", \
     csv using 1:"growing8" with linespoints lw 2 dt 3 title "server, Size=1 growing to SizeMax=8", \
     csv using 1:"pool8serial" with linespoints lw 3 dt 3 title "server, Size=8 with Serialize=1 (in order)", \
     csv using 1:"grid" with linespoints lw 4 lc rgb "#8b4513" title "the grid: several servers with the default pool", \
     csv using 1:"grpc_sync" with linespoints lw 3 dt 5 lc rgb "#888888" title "gRPC C++ peer, synchronous API", \
     csv using 1:"grpc_callback" with linespoints lw 3 dt 4 lc rgb "#444444" title "gRPC C++ peer, callback API"
