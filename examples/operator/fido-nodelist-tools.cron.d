# The same scheduling as brindle-daily.timer and corvel-weekly.timer, for cron.
# Copy to /etc/cron.d/fido-nodelist-tools (a name in /etc/cron.d must not contain
# a dot), keep the line that this machine needs and adjust the user.
#
# cron mails whatever a job prints to MAILTO (the job's user by default): the
# scripts print nothing on a normal run, so a mail means something needs looking at.
SHELL=/bin/sh
PATH=/usr/local/bin:/usr/bin:/bin
#MAILTO=ftn
# The date and day number of brindle's issue come from the local time zone.
#TZ=Europe/Berlin

# Coordinator: brindle every morning; the issue is made on the processing day.
30 4 * * *	ftn	/bin/sh /srv/fido/nodelist/weekly.sh

# Node: apply the week's nodediff on Saturday morning.
15 6 * * 6	ftn	/bin/sh /usr/local/bin/nodediff.sh
