// A zone segment of real shape with an entry for every rule of binkd's node lines, and
// the include that nodelist-export makes of it.
#pragma once

namespace export_fixture {

// A zone segment as coordinators publish it: CR LF lines, the header with date, day
// number and CRC, comments, every level, and entries for each rule.
inline const char* const zone_list =
    ";A Zone 2 Nodelist for Friday, January 1, 2027 -- Day number 001 : 00000\r\n"
    ";S\r\n"
    "Zone,2,Europe,Europe,Zone_Coordinator,-Unpublished-,300,CM,IBN:zc.example.org\r\n"
    "Region,50,Russia,Moscow,RC_50,-Unpublished-,300,CM,IBN,INA:rc50.example.ru\r\n"
    ";S Moscow\r\n"
    "Host,5020,Moscow_Net,Moscow,NC_5020,7-495-1234567,33600,CM,XA,V34\r\n"
    "Hub,100,Hub_One,Moscow,Hub_Sysop,-Unpublished-,300,CM,IBN:hub.example.ru:24555,IBN:[2001:"
    "db8::100]\r\n"
    ",1,bbs.example.net,Moscow,Sysop_One,-Unpublished-,300,CM,IBN\r\n"
    ",2,Two_BBS,Moscow,Sysop_Two,000-192-0-2-2,300,CM,IBN:24556\r\n"
    ",3,Three,Moscow,S3,-Unpublished-,300,CM,INA:three.example.ru,IBN,IBN:24557\r\n"
    ",4,Four,Moscow,S4,-Unpublished-,300,CM,ibn:Four.Example.RU,U,INA:alt4.example.ru\r\n"
    "Pvt,5,Private,Moscow,S5,-Unpublished-,300,CM,IBN:pvt5.example.ru\r\n"
    "Hold,6,Held,Moscow,S6,-Unpublished-,300,CM,IBN:held.example.ru\r\n"
    "Down,7,Down,Moscow,S7,-Unpublished-,300,CM,IBN:down.example.ru\r\n"
    ",8,Dialup,Moscow,S8,7-495-7654321,33600,CM,XA,V34,INA:dial8.example.ru,ITN\r\n"
    ",9,NoHost_BBS,Moscow,S9,-Unpublished-,300,CM,IBN\r\n"
    ",10,Ten,Moscow,S10,-Unpublished-,300,CM,U,IBN:ten.example.ru\r\n"
    "Point,1,Point_One,Moscow,P1,-Unpublished-,300,IBN:point1.example.ru\r\n"
    "Point,2,Point_Two,Moscow,P2,-Unpublished-,300,XA\r\n"
    ",11,eleven.example.net,Moscow,S11,000-198-51-100-11,300,IBN:24558\r\n"
    ",12,v6,Moscow,S12,-Unpublished-,300,IBN:[2001:db8::12]:24554,INA:[2001:db8::1200]\r\n"
    ",13,Thirteen,Moscow,S13,-Unpublished-,300,IBN:dup.example.ru,INA:DUP.example.ru\r\n"
    ",14,Placeholder,Moscow,S14,000-0-0-0-0,300,IBN\r\n"
    ",15,name_with.underscore.org,Moscow,S15,-Unpublished-,300,IBN\r\n"
    ",16,Sixteen,Moscow,S16,-Unpublished-,300,IBN:2001:db8::16,IBN:127.0.0.1:1,IBN:x.org:65535\r\n"
    ",17,host.example.net,Moscow,S17,000-192-0-2-17,300,IBN,INA:listed.example.net\r\n"
    "\x1a";

// The include expected from zone_list, compared as a whole string, so order and spacing count. An
// entry without a usable host gives no line: Moscow_Net and 8 have no IBN, 6 is Hold, 7 is Down, 9
// has no dot in its name, 14 has a zero address and 15 has underscores. Node 3 shows that IBN and
// IBN:24557 both apply to its INA host, giving two hosts. Node 11 takes its host from the name and
// from the 000- phone, each with port 24558. Node 12 drops the port 24554, and node 13 keeps one
// of two hosts differing only in case.
inline const char* const zone_include =
    "node 2:2/0@fidonet zc.example.org -\n"
    "node 2:50/0@fidonet rc50.example.ru -\n"
    "node 2:5020/100@fidonet hub.example.ru:24555;[2001:db8::100] -\n"
    "node 2:5020/1@fidonet bbs.example.net -\n"
    "node 2:5020/2@fidonet 192.0.2.2:24556 -\n"
    "node 2:5020/3@fidonet three.example.ru;three.example.ru:24557 -\n"
    "node 2:5020/4@fidonet Four.Example.RU;alt4.example.ru -\n"
    "node 2:5020/5@fidonet pvt5.example.ru -\n"
    "node 2:5020/10@fidonet ten.example.ru -\n"
    "node 2:5020/10.1@fidonet point1.example.ru -\n"
    "node 2:5020/11@fidonet eleven.example.net:24558;198.51.100.11:24558 -\n"
    "node 2:5020/12@fidonet [2001:db8::12];[2001:db8::1200] -\n"
    "node 2:5020/13@fidonet dup.example.ru -\n"
    "node 2:5020/16@fidonet [2001:db8::16];127.0.0.1:1;x.org:65535 -\n"
    "node 2:5020/17@fidonet listed.example.net -\n";

} // namespace export_fixture
