; brindle.ctl -- control file of the coordinator of Region 24 (2:24/0).
;
; Lines that begin with ";" are comments, and so is the rest of a line after
; " ;". Keywords may be written in any letter case. Every directory below is
; relative to the directory brindle is started in (this example directory);
; brindle makes it absolute and creates it when it is missing.

; What this coordinator makes: the level (hub, network, region, zone or
; composite) and its number.
make region 24

; This system's own address. Netmails are sent from it; it also gives the
; default notification address of each segment below (for a region:
; zone:net/0 with the segment number as net). Keep it before "files".
netaddress 2:24/0

; Text that stands before "Nodelist for" in the header line of the issue.
name Region 24

; Where the new issue and its nodediff are written, and their names.
; Without an extension brindle appends the day number of the issue:
; out/REGION24.005, out/REGDIFF.012.
outpath out
outfile REGION24
outdiff REGDIFF

; The current file of every segment below this coordinator. Accepted update
; files are moved here on the processing day; the newest file of a segment
; (by modification time) goes into the issue. Relative names of the
; copyright, prolog and epilog files are taken here too.
master master

; Accepted update files wait here until the next processing run.
update update

; Update files arrive here as netmail file attaches ...
mailfiles mailfiles
; ... or as uploads. A file in mailfiles wins over one in uploads.
uploads uploads

; The checked copy of every update file is written here first; files with
; entry errors or a wrong header stay here as the record of what was refused.
badfiles badfiles

; The netmail area for receipts, error reports and the submit file attach:
; a directory of *.msg files ("$path/name" would be a Squish base instead).
messages netmail

; The log file, and how much goes into it (0 only errors ... 5 everything).
logfile brindle.log
loglevel 5

; Weekday on which brindle composes and publishes (without -p or -t every
; other day is a test run that only takes update files in), and the weekday
; named in the header line, to which the date of the issue is moved.
process friday
publish friday

; Netmail to the lower coordinators: an error report (sent crash) for a
; refused segment, a receipt for an accepted one. "notify self" would send a
; copy of every error report to this system's own address.
notify errors crash
notify receipt

; The higher coordinator who gets the new issue as a file attach, and how it
; is sent (crash or hold).
submit 2:2/0 crash

; The hatch into file echoes, for a system whose mailer is binkd: the issue
; and the nodediff (their archives with "pack zip") go to every link below,
; each with a TIC file, through the outbound that binkd's domain line names.
; The outbound must exist; brindle never creates it. The password is the
; TIC password the link's file processor expects; it is never logged.
;hatch list NODELIST
;hatch diff NODEDIFF
;hatchto 2:2401/0 TicPassword
;hatchto 2:2402/0
;outbound /var/spool/fido/outb
;hatchflavour normal
;hatchwait 10

; Baud rates that an entry line may carry in its seventh field.
baudrate 300,1200,2400,9600,14400,19200,28800,33600

; Nodes reached over the Internet only have no phone number: they carry
; "-Unpublished-" and say in their flags how to reach them (IBN, INA:host,
; ITN, ...). "internet" accepts such entries; "strict" (the default) allows
; "-Unpublished-" only on Pvt, Hold and Down lines, "any" everywhere.
unpublished internet

; "yes" separates the parts of the issue (data lines, each segment) by ";".
comments yes

; Text files copied into the issue after the header line (copyright, then
; prolog) and at its end (epilog). The first "####" of a line becomes the
; year of the issue.
copyright copyright.txt
prolog prolog.txt
epilog epilog.txt

; A one-line shell script that brindle writes on every processing run, for
; the scheduler to run afterwards: the command below, followed by the issue
; and nodediff paths without day number and the day numbers of this issue
; and of the previous one. brindle does not run it.
batchfile out/publish.sh
calledbatchfile sh hooks/announce.sh

; The change report of every published issue: what was added, removed and
; changed since the previous issue, the counts by net, the history of the
; issues kept in out/ and the segments not updated for 8 weeks or more. The
; page goes to the file named here, the text beside it (report.html gives
; report.txt). "notify report" sends the text as a netmail to this system's
; own address.
report out/report.html
notify report

; Not used here: "kludgeline +TEXT" adds a kludge line to every netmail;
; "threshold N [M]" is read and checked only.

; Entry lines of this coordinator's own: the Region line heads the segment.
data
Region,24,Region_24_Coordinator,Berlin,Anna_Meier,49-30-5550024,33600,CM,XA,V34

; The segments below this coordinator, in the order of the issue:
; level, number, file name (without extension: the newest NAME.* is taken),
; and optionally the address that gets the notifications about it.
files
HUB  100   HUB24100  2:24/100
NET  2401  NET2401
NET  2402  NET2402
NET  2403  NET2403
