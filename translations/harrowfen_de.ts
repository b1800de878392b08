<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>Action</name>
    <message>
        <source>Backing up the iPod to %1.</source>
        <translation>Sicherung des iPods nach %1.</translation>
    </message>
    <message>
        <source>Preparing...</source>
        <translation>Vorbereitung...</translation>
    </message>
    <message>
        <source>Error reading the partition table from the iPod.</source>
        <translation>Fehler beim Lesen der Partitionstabelle vom iPod.</translation>
    </message>
    <message>
        <source>Error creating the backup file %1: %2 (%3)</source>
        <translation>Fehler beim Anlegen der Sicherungsdatei %1: %2 (%3)</translation>
    </message>
    <message>
        <source>Backing up partition table</source>
        <translation>Sicherung der Partitionstabelle</translation>
    </message>
    <message>
        <source>Error writing the partition table to the backup file.</source>
        <translation>Fehler beim Schreiben der Partitionstabelle in die Sicherungsdatei.</translation>
    </message>
    <message>
        <source>Backing up the firmware partition: %1</source>
        <translation>Sicherung der Firmware-Partition: %1</translation>
    </message>
    <message>
        <source>Error reading the iPod&apos;s firmware partition: %1</source>
        <translation>Fehler beim Lesen der Firmware-Partition des iPods: %1</translation>
    </message>
    <message>
        <source>Error writing %1 bytes to %2: %3</source>
        <translation>Fehler beim Schreiben von %1 Bytes nach %2: %3</translation>
    </message>
    <message>
        <source>Backup complete.</source>
        <translation>Sicherung abgeschlossen.</translation>
    </message>
    <message>
        <source>The partition table of the iPod does not fit its disk: %1. No backup has been made.</source>
        <translation>Die Partitionstabelle des iPods passt nicht zu seinem Datenträger: %1. Es wurde keine Sicherung angelegt.</translation>
    </message>
    <message>
        <source>The backup file %1 does not match the iPod (%2). Do not rely on it; make the backup again.</source>
        <translation>Die Sicherungsdatei %1 stimmt nicht mit dem iPod überein (%2). Verlassen Sie sich nicht auf sie; legen Sie die Sicherung erneut an.</translation>
    </message>
    <message>
        <source>Verifying the backup...</source>
        <translation>Sicherung wird überprüft...</translation>
    </message>
    <message>
        <source>the partition table differs</source>
        <translation>die Partitionstabelle weicht ab</translation>
    </message>
    <message>
        <source>Verifying the backup: %1</source>
        <translation>Überprüfung der Sicherung: %1</translation>
    </message>
    <message>
        <source>the firmware partition differs at byte %1</source>
        <translation>die Firmware-Partition weicht bei Byte %1 ab</translation>
    </message>
    <message>
        <source>Formatting the music partition.</source>
        <translation>Die Musikpartition wird formatiert.</translation>
    </message>
    <message>
        <source>Formatting the Linux partition.</source>
        <translation>Die Linux-Partition wird formatiert.</translation>
    </message>
    <message>
        <source>Restoring backup from %1.</source>
        <translation>Wiederherstellung der Sicherung aus %1.</translation>
    </message>
    <message>
        <source>Error opening the backup file: %1</source>
        <translation>Fehler beim Öffnen der Sicherungsdatei: %1</translation>
    </message>
    <message>
        <source>Restoring the partition table</source>
        <translation>Wiederherstellung der Partitionstabelle</translation>
    </message>
    <message>
        <source>Error reading the MBR from the backup file.</source>
        <translation>Fehler beim Lesen des MBR aus der Sicherungsdatei.</translation>
    </message>
    <message>
        <source>Error in partition table in the backup.</source>
        <translation>Fehler in der Partitionstabelle der Sicherung.</translation>
    </message>
    <message>
        <source>Error writing the partition table to the iPod.</source>
        <translation>Fehler beim Schreiben der Partitionstabelle auf den iPod.</translation>
    </message>
    <message>
        <source>Restoring the firmware partition: %1</source>
        <translation>Wiederherstellung der Firmware-Partition: %1</translation>
    </message>
    <message>
        <source>Error reading the backup: %1</source>
        <translation>Fehler beim Lesen der Sicherung: %1</translation>
    </message>
    <message>
        <source>Error writing %1 bytes to iPod: %3</source>
        <translation>Fehler beim Schreiben von %1 Bytes auf den iPod: %3</translation>
    </message>
    <message>
        <source>Short read on the backup.</source>
        <translation>Die Sicherung ist kürzer als erwartet.</translation>
    </message>
    <message>
        <source>The backup has been written, but the music partition could not be formatted; its message is on the standard error output. Format it with iTunes.</source>
        <translation>Die Sicherung wurde geschrieben, aber die Musikpartition konnte nicht formatiert werden; die Meldung dazu steht in der Standardfehlerausgabe. Formatieren Sie sie mit iTunes.</translation>
    </message>
    <message>
        <source>Error writing the backup to the iPod: %1</source>
        <translation>Fehler beim Schreiben der Sicherung auf den iPod: %1</translation>
    </message>
    <message>
        <source>Restore complete.</source>
        <translation>Wiederherstellung abgeschlossen.</translation>
    </message>
    <message>
        <source> Nothing has been written to your iPod.</source>
        <translation> Auf Ihren iPod wurde nichts geschrieben.</translation>
    </message>
    <message>
        <source>The file %1 is not an iPod backup: its partition table does not describe an iPod.</source>
        <translation>Die Datei %1 ist keine iPod-Sicherung: Ihre Partitionstabelle beschreibt keinen iPod.</translation>
    </message>
    <message>
        <source>The backup file %1 is damaged or truncated: it holds %2 bytes of firmware partition, but its partition table describes %3 bytes.</source>
        <translation>Die Sicherungsdatei %1 ist beschädigt oder abgeschnitten: Sie enthält %2 Bytes der Firmware-Partition, ihre Partitionstabelle beschreibt aber %3 Bytes.</translation>
    </message>
    <message>
        <source>The backup file %1 belongs to a larger disk: its partition %2 ends beyond the end of this iPod.</source>
        <translation>Die Sicherungsdatei %1 gehört zu einem größeren Datenträger: Ihre Partition %2 endet hinter dem Ende dieses iPods.</translation>
    </message>
    <message>
        <source>Error opening the iPod: %1</source>
        <translation>Fehler beim Öffnen des iPods: %1</translation>
    </message>
    <message>
        <source>The backup file %1 belongs to a disk of another size: its partition table ends at sector %2, but this iPod has %3 sectors.</source>
        <translation>Die Sicherungsdatei %1 gehört zu einem Datenträger anderer Größe: Ihre Partitionstabelle endet bei Sektor %2, dieser iPod hat aber %3 Sektoren.</translation>
    </message>
    <message>
        <source>The backup file %1 already holds this state of the iPod; it is kept as it is.</source>
        <translation>Die Sicherungsdatei %1 enthält bereits diesen Zustand des iPods; sie bleibt unverändert.</translation>
    </message>
    <message>
        <source>The backup path %1 exists and is not a regular file. No backup has been made.</source>
        <translation>Der Sicherungspfad %1 existiert und ist keine reguläre Datei. Es wurde keine Sicherung angelegt.</translation>
    </message>
    <message>
        <source>Comparing with the existing backup: %1</source>
        <translation>Vergleich mit der vorhandenen Sicherung: %1</translation>
    </message>
    <message>
        <source>The backup file %1 already exists and holds another state of an iPod; it has not been replaced. Choose another file, or move that one away first.</source>
        <translation>Die Sicherungsdatei %1 existiert bereits und enthält einen anderen Zustand eines iPods; sie wurde nicht ersetzt. Wählen Sie eine andere Datei oder verschieben Sie diese zuerst.</translation>
    </message>
    <message>
        <source>The backup was written to %1 but could not be renamed to %2: %3</source>
        <translation>Die Sicherung wurde nach %1 geschrieben, konnte aber nicht in %2 umbenannt werden: %3</translation>
    </message>
    <message>
        <source>Error writing the backup file %1: %2</source>
        <translation>Fehler beim Schreiben der Sicherungsdatei %1: %2</translation>
    </message>
    <message>
        <source>Error reading the music partition of the iPod: %1</source>
        <translation>Fehler beim Lesen der Musikpartition des iPods: %1</translation>
    </message>
    <message>
        <source>The backup file %1 holds a partition table that cannot be used: %2.</source>
        <translation>Die Sicherungsdatei %1 enthält eine unbrauchbare Partitionstabelle: %2.</translation>
    </message>
    <message>
        <source>Verifying the restore...</source>
        <translation>Wiederherstellung wird überprüft...</translation>
    </message>
    <message>
        <source>The backup has been written, but reading it back from the iPod failed: %1</source>
        <translation>Die Sicherung wurde geschrieben, aber das Zurücklesen vom iPod ist fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>The restore did not reach the iPod: sector %1 reads back different from the backup file %2. Restore it again; if this repeats, the iPod&apos;s disk is failing.</source>
        <translation>Die Wiederherstellung ist nicht auf dem iPod angekommen: Sektor %1 weicht beim Zurücklesen von der Sicherungsdatei %2 ab. Spielen Sie die Sicherung erneut zurück; geschieht das wieder, ist der Datenträger des iPods defekt.</translation>
    </message>
    <message>
        <source>Target: %1</source>
        <translation>Ziel: %1</translation>
    </message>
    <message>
        <source>Destructive: %1</source>
        <translation>Zerstörend: %1</translation>
    </message>
    <message>
        <source>Standard loader with Apple firmware default</source>
        <translation>Standard-Loader, Apple-Firmware als Vorgabe</translation>
    </message>
    <message>
        <source>Standard loader with Harrowfen default</source>
        <translation>Standard-Loader, Harrowfen als Vorgabe</translation>
    </message>
    <message>
        <source>Ostrel2</source>
        <translation>Ostrel2</translation>
    </message>
    <message>
        <source>the arrangement recorded on the iPod</source>
        <translation>die auf dem iPod vermerkte Anordnung</translation>
    </message>
    <message>
        <source> (%1)</source>
        <translation> (%1)</translation>
    </message>
    <message>
        <source>Erasing the music partition of %1 and formatting it as FAT32: everything on it is lost</source>
        <translation>Die Musikpartition von %1 wird gelöscht und als FAT32 formatiert: alles darauf geht verloren</translation>
    </message>
    <message>
        <source>Erasing the music partition of %1 and formatting it as FAT32: the %2 in use on it (songs and files) is lost</source>
        <translation>Die Musikpartition von %1 wird gelöscht und als FAT32 formatiert: die darauf belegten %2 (Lieder und Dateien) gehen verloren</translation>
    </message>
    <message>
        <source>size unknown</source>
        <translation>Größe unbekannt</translation>
    </message>
    <message>
        <source>Backing up the MBR and the firmware partition (%1) to %2</source>
        <translation>Der MBR und die Firmware-Partition (%1) werden in %2 gesichert</translation>
    </message>
    <message>
        <source>, replacing the file there</source>
        <translation>, die Datei dort wird ersetzt</translation>
    </message>
    <message>
        <source>FAT32</source>
        <translation>FAT32</translation>
    </message>
    <message>
        <source>ext2</source>
        <translation>ext2</translation>
    </message>
    <message>
        <source>a new filesystem</source>
        <translation>ein neues Dateisystem</translation>
    </message>
    <message>
        <source>Formatting the %1 partition as %2</source>
        <translation>Die %1-Partition wird als %2 formatiert</translation>
    </message>
    <message>
        <source>Opening the music and Linux filesystems on the new partitions</source>
        <translation>Die Musik- und Linux-Dateisysteme auf den neuen Partitionen werden geöffnet</translation>
    </message>
    <message>
        <source>Rebuilding the firmware partition: %1</source>
        <translation>Die Firmware-Partition wird neu aufgebaut: %1</translation>
    </message>
    <message>
        <source>Changing the loader in the firmware partition: %1 -&gt; %2</source>
        <translation>Der Loader in der Firmware-Partition wird geändert: %1 -&gt; %2</translation>
    </message>
    <message>
        <source>Restoring the backup %1 onto %2: its MBR and firmware partition replace the iPod&apos;s</source>
        <translation>Die Sicherung %1 wird auf %2 zurückgespielt: ihr MBR und ihre Firmware-Partition ersetzen die des iPods</translation>
    </message>
    <message>
        <source>Uninstall without a backup: not available, the run stops there and changes nothing</source>
        <translation>Deinstallation ohne Sicherung: nicht verfügbar, der Lauf endet dort und ändert nichts</translation>
    </message>
    <message>
        <source>the iPod</source>
        <translation>der iPod</translation>
    </message>
    <message>
        <source>iPod %1 (generation %2)</source>
        <translation>iPod %1 (Generation %2)</translation>
    </message>
    <message>
        <source>firmware</source>
        <translation>Firmware</translation>
    </message>
    <message>
        <source>music</source>
        <translation>Musik</translation>
    </message>
    <message>
        <source>Linux</source>
        <translation>Linux</translation>
    </message>
    <message>
        <source>entry %1</source>
        <translation>Eintrag %1</translation>
    </message>
    <message>
        <source>%1 %2</source>
        <translation>%1 %2</translation>
    </message>
    <message>
        <source>no partitions</source>
        <translation>keine Partitionen</translation>
    </message>
    <message>
        <source>Verifying the restore: %1</source>
        <translation>Überprüfung der Wiederherstellung: %1</translation>
    </message>
</context>
<context>
    <name>ActionRunner</name>
    <message>
        <source>The iPod&apos;s disk %1 is in use, so nothing was written to it: %2.</source>
        <translation>Der Datenträger %1 des iPods wird verwendet, daher wurde nichts darauf geschrieben: %2.</translation>
    </message>
    <message>
        <source>The iPod&apos;s disk %1 is held open exclusively by another program, so nothing was written to it. Close that program and try again.</source>
        <translation>Der Datenträger %1 des iPods ist von einem anderen Programm exklusiv geöffnet, daher wurde nichts darauf geschrieben. Schließen Sie dieses Programm und versuchen Sie es erneut.</translation>
    </message>
</context>
<context>
    <name>CacheFlushAction</name>
    <message>
        <source>&lt;p&gt;The changes could not all be written to the iPod: %1.&lt;/p&gt;&lt;p&gt;The iPod may be left in an inconsistent state. Do not unplug it; restore a backup if you made one.&lt;/p&gt;</source>
        <translation>&lt;p&gt;Nicht alle Änderungen konnten auf den iPod geschrieben werden: %1.&lt;/p&gt;&lt;p&gt;Der iPod ist möglicherweise in einem inkonsistenten Zustand. Trennen Sie ihn nicht; spielen Sie eine Sicherung zurück, falls Sie eine angelegt haben.&lt;/p&gt;</translation>
    </message>
</context>
<context>
    <name>ChangeLoaderAction</name>
    <message>
        <source>Rejiggering the loader...</source>
        <translation>Der Loader wird umgestellt...</translation>
    </message>
    <message>
        <source>Unable to rejigger the loader: the iPod&apos;s model is not known (generation %1), so the layout of its firmware partition cannot be chosen.</source>
        <translation>Der Loader kann nicht umgestellt werden: Das iPod-Modell ist unbekannt (Generation %1), daher kann der Aufbau seiner Firmware-Partition nicht gewählt werden.</translation>
    </message>
    <message>
        <source>Unable to rejigger the loader: the current and the new loader type must both be known.</source>
        <translation>Der Loader kann nicht umgestellt werden: Der bisherige und der neue Loader-Typ müssen beide bekannt sein.</translation>
    </message>
    <message>
        <source>Unable to rejigger the loader: %1 Nothing was changed.</source>
        <translation>Der Loader kann nicht umgestellt werden: %1 Es wurde nichts geändert.</translation>
    </message>
    <message>
        <source>Unable to rejigger the loader (error %1)</source>
        <translation>Der Loader kann nicht umgestellt werden (Fehler %1)</translation>
    </message>
</context>
<context>
    <name>ChangeLoaderPage</name>
    <message>
        <source>&lt;b&gt;Loader Selection&lt;/b&gt;</source>
        <translation>&lt;b&gt;Loader-Auswahl&lt;/b&gt;</translation>
    </message>
    <message>
        <source>Select the radio button for the loader to which you would like to change and click Next.</source>
        <translation>Wählen Sie den Loader, zu dem Sie wechseln möchten, und klicken Sie auf Weiter.</translation>
    </message>
    <message>
        <source>Please select the radio button for the load order or loader you want to change to below. The currently selected one is your current loader.</source>
        <translation>Bitte wählen Sie unten die Startreihenfolge oder den Loader, zu dem Sie wechseln möchten. Die aktuell gewählte Einstellung ist Ihr jetziger Loader.</translation>
    </message>
    <message>
        <source>Standard loader with &amp;Apple firmware default</source>
        <translation>Standard-Loader, A&amp;pple-Firmware als Vorgabe</translation>
    </message>
    <message>
        <source>Standard loader with &amp;Harrowfen default</source>
        <translation>Standard-Loader, &amp;Harrowfen als Vorgabe</translation>
    </message>
    <message>
        <source>&amp;Ostrel2 (nice menu interface, but still experimental)</source>
        <translation>&amp;Ostrel2 (schöne Menüoberfläche, aber noch experimentell)</translation>
    </message>
</context>
<context>
    <name>ComplexWizard</name>
    <message>
        <source>&lt; &amp;Back</source>
        <translation>&lt; &amp;Zurück</translation>
    </message>
    <message>
        <source>&lt;b&gt;Harrowfen Installer&lt;/b&gt;</source>
        <translation>&lt;b&gt;Harrowfen-Installer&lt;/b&gt;</translation>
    </message>
    <message>
        <source>Follow the directions on this page and click Next.</source>
        <translation>Folgen Sie den Anweisungen auf dieser Seite und klicken Sie auf Weiter.</translation>
    </message>
    <message>
        <source>&amp;Finish</source>
        <translation>&amp;Fertigstellen</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Abbrechen</translation>
    </message>
    <message>
        <source>&amp;Next &gt;</source>
        <translation>&amp;Weiter &gt;</translation>
    </message>
    <message>
        <source>Quits the installer</source>
        <translation>Beendet den Installer</translation>
    </message>
    <message>
        <source>Returns to the previous page</source>
        <translation>Kehrt zur vorigen Seite zurück</translation>
    </message>
    <message>
        <source>Goes on to the next page</source>
        <translation>Geht zur nächsten Seite weiter</translation>
    </message>
</context>
<context>
    <name>DoActionsPage</name>
    <message>
        <source>&lt;b&gt;Installing&lt;/b&gt;</source>
        <translation>&lt;b&gt;Installation&lt;/b&gt;</translation>
    </message>
    <message>
        <source>Please wait while the requested actions are performed.</source>
        <translation>Bitte warten Sie, während die gewünschten Schritte ausgeführt werden.</translation>
    </message>
    <message>
        <source>Initializing...</source>
        <translation>Initialisierung...</translation>
    </message>
    <message>
        <source>Progress for this item:</source>
        <translation>Fortschritt dieses Schritts:</translation>
    </message>
    <message>
        <source>Total progress:</source>
        <translation>Gesamtfortschritt:</translation>
    </message>
    <message>
        <source>Done.</source>
        <translation>Fertig.</translation>
    </message>
    <message>
        <source>(There was nothing to do.)</source>
        <translation>(Es gab nichts zu tun.)</translation>
    </message>
    <message>
        <source>Writing to the iPod</source>
        <translation>Schreiben auf den iPod</translation>
    </message>
    <message>
        <source>Press Next to continue.</source>
        <translation>Klicken Sie auf Weiter, um fortzufahren.</translation>
    </message>
    <message>
        <source>Harrowfen Installer</source>
        <translation>Harrowfen-Installer</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>The installer is still working on your iPod. If you quit now, the step in progress is finished first and the remaining steps are skipped, which may leave the installation incomplete.

Quit anyway?</source>
        <translation>Der Installer arbeitet noch an Ihrem iPod. Wenn Sie jetzt beenden, wird der laufende Schritt noch abgeschlossen und die übrigen Schritte werden übersprungen; die Installation kann dadurch unvollständig bleiben.

Trotzdem beenden?</translation>
    </message>
    <message>
        <source>Finishing the current step; the installer quits when it is done.</source>
        <translation>Der laufende Schritt wird abgeschlossen; danach beendet sich der Installer.</translation>
    </message>
    <message>
        <source>Progress for this item</source>
        <translation>Fortschritt dieses Schritts</translation>
    </message>
    <message>
        <source>Total progress</source>
        <translation>Gesamtfortschritt</translation>
    </message>
    <message>
        <source>Transfer speed and time left</source>
        <translation>Übertragungsrate und verbleibende Zeit</translation>
    </message>
    <message>
        <source>Show &amp;details</source>
        <translation>&amp;Details anzeigen</translation>
    </message>
    <message>
        <source>Shows the log of this run as it grows</source>
        <translation>Zeigt das Protokoll dieses Laufs, während es wächst</translation>
    </message>
    <message>
        <source>Log of this run</source>
        <translation>Protokoll dieses Laufs</translation>
    </message>
    <message>
        <source>Hide &amp;details</source>
        <translation>&amp;Details ausblenden</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Erneut versuchen</translation>
    </message>
    <message>
        <source>Address: %1</source>
        <translation>Adresse: %1</translation>
    </message>
    <message>
        <source>nothing</source>
        <translation>nichts</translation>
    </message>
    <message>
        <source>Done: %1.</source>
        <translation>Erledigt: %1.</translation>
    </message>
    <message>
        <source>Not done: %1.</source>
        <translation>Nicht erledigt: %1.</translation>
    </message>
    <message>
        <source>Nothing on the iPod was changed; run the installer again when you are ready.</source>
        <translation>Auf dem iPod wurde nichts verändert; starten Sie das Installationsprogramm erneut, wenn Sie bereit sind.</translation>
    </message>
    <message>
        <source>The iPod is only partly changed. Run the installer again to finish the work next time, or restore the backup %1 to put the iPod back as it was.</source>
        <translation>Der iPod ist nur teilweise verändert. Starten Sie das Installationsprogramm erneut, um die Arbeit beim nächsten Mal abzuschließen, oder spielen Sie die Sicherung %1 zurück, um den iPod in den vorherigen Zustand zu bringen.</translation>
    </message>
    <message>
        <source>The iPod is only partly changed. Run the installer again to finish the work next time.</source>
        <translation>Der iPod ist nur teilweise verändert. Starten Sie das Installationsprogramm erneut, um die Arbeit beim nächsten Mal abzuschließen.</translation>
    </message>
    <message>
        <source>The run was cancelled.</source>
        <translation>Der Vorgang wurde abgebrochen.</translation>
    </message>
    <message>
        <source>Stopping the download; the installer quits when it has stopped.</source>
        <translation>Der Download wird angehalten; das Installationsprogramm beendet sich danach.</translation>
    </message>
</context>
<context>
    <name>DonePage</name>
    <message>
        <source>&lt;p&gt;Should you wish to install more packages, get updates, change your loader default, or uninstall Harrowfen, simply rerun this installer. It will detect your existing installation and offer you some choices.&lt;/p&gt;
&lt;p&gt;Thank you, and have fun!&lt;/p&gt;</source>
        <translation>&lt;p&gt;Wenn Sie weitere Pakete installieren, Aktualisierungen holen, die Vorgabe Ihres Loaders ändern oder Harrowfen deinstallieren möchten, starten Sie diesen Installer einfach erneut. Er erkennt Ihre bestehende Installation und bietet Ihnen mehrere Möglichkeiten an.&lt;/p&gt;
&lt;p&gt;Vielen Dank und viel Spaß!&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;Your updates and package changes have been successfully installed.&lt;/b&gt;&lt;/p&gt;
</source>
        <translation>&lt;p&gt;&lt;b&gt;Ihre Aktualisierungen und Paketänderungen wurden erfolgreich installiert.&lt;/b&gt;&lt;/p&gt;
</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;Your loader selection has been successfully changed.&lt;/b&gt;&lt;/p&gt;
</source>
        <translation>&lt;p&gt;&lt;b&gt;Ihre Loader-Auswahl wurde erfolgreich geändert.&lt;/b&gt;&lt;/p&gt;
</translation>
    </message>
    <message>
        <source>&lt;p&gt;Harrowfen has been successfully uninstalled.&lt;/p&gt;</source>
        <translation>&lt;p&gt;Harrowfen wurde erfolgreich deinstalliert.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;Congratulations!&lt;/b&gt;&lt;/p&gt;
</source>
        <translation>&lt;p&gt;&lt;b&gt;Herzlichen Glückwunsch!&lt;/b&gt;&lt;/p&gt;
</translation>
    </message>
    <message>
        <source>&lt;p&gt;You have successfully installed Harrowfen.&lt;/p&gt;
</source>
        <translation>&lt;p&gt;Sie haben Harrowfen erfolgreich installiert.&lt;/p&gt;
</translation>
    </message>
    <message>
        <source>&lt;p&gt;Should you wish to install more packages, get updates, change your loader default, or uninstall Harrowfen, simply rerun this installer. It will detect your existing installation and offer you new options.&lt;/p&gt;
</source>
        <translation>&lt;p&gt;Wenn Sie weitere Pakete installieren, Aktualisierungen holen, die Vorgabe Ihres Loaders ändern oder Harrowfen deinstallieren möchten, starten Sie diesen Installer einfach erneut. Er erkennt Ihre bestehende Installation und bietet Ihnen neue Möglichkeiten an.&lt;/p&gt;
</translation>
    </message>
    <message>
        <source>&lt;p&gt;If you need help, ask on the forums at &lt;a href=&quot;%1&quot;&gt;%1&lt;/a&gt; or in &lt;b&gt;%2&lt;/b&gt; on %3. &lt;b&gt;&lt;i&gt;Please&lt;/i&gt;&lt;/b&gt; search the wiki at &lt;a href=&quot;%4&quot;&gt;%4&lt;/a&gt; and the forums before you ask.&lt;/p&gt;
</source>
        <translation>&lt;p&gt;Wenn Sie Hilfe brauchen, fragen Sie in den Foren unter &lt;a href=&quot;%1&quot;&gt;%1&lt;/a&gt; oder in &lt;b&gt;%2&lt;/b&gt; auf %3. &lt;b&gt;&lt;i&gt;Bitte&lt;/i&gt;&lt;/b&gt; durchsuchen Sie vorher das Wiki unter &lt;a href=&quot;%4&quot;&gt;%4&lt;/a&gt; und die Foren.&lt;/p&gt;
</translation>
    </message>
    <message>
        <source>&lt;p&gt;Thank you, and have fun!&lt;/p&gt;</source>
        <translation>&lt;p&gt;Vielen Dank und viel Spaß!&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;b&gt;Finished&lt;/b&gt;</source>
        <translation>&lt;b&gt;Abgeschlossen&lt;/b&gt;</translation>
    </message>
    <message>
        <source>Installation is complete.</source>
        <translation>Die Installation ist abgeschlossen.</translation>
    </message>
    <message>
        <source>Eject the iPod</source>
        <translation>iPod a&amp;uswerfen</translation>
    </message>
    <message>
        <source>&amp;Copy the log</source>
        <translation>Protokoll &amp;kopieren</translation>
    </message>
    <message>
        <source>The iPod was not ejected: its last changes could not be written (%1).</source>
        <translation>Der iPod wurde nicht ausgeworfen: Seine letzten Änderungen konnten nicht geschrieben werden (%1).</translation>
    </message>
    <message>
        <source>The update is complete.</source>
        <translation>Die Aktualisierung ist abgeschlossen.</translation>
    </message>
    <message>
        <source>The loader change is complete.</source>
        <translation>Der Wechsel des Loaders ist abgeschlossen.</translation>
    </message>
    <message>
        <source>Harrowfen has been uninstalled.</source>
        <translation>Harrowfen wurde deinstalliert.</translation>
    </message>
</context>
<context>
    <name>FirmwareRecreateAction</name>
    <message>
        <source>Patching the iPod&apos;s firmware.</source>
        <translation>Die Firmware des iPods wird angepasst.</translation>
    </message>
    <message>
        <source>Unable to modify the firmware: the iPod&apos;s model is not known (generation %1), so the layout of its firmware partition cannot be chosen.</source>
        <translation>Die Firmware kann nicht geändert werden: Das iPod-Modell ist unbekannt (Generation %1), daher kann der Aufbau seiner Firmware-Partition nicht gewählt werden.</translation>
    </message>
    <message>
        <source>Loading the existing images from the iPod...</source>
        <translation>Die vorhandenen Images werden vom iPod geladen...</translation>
    </message>
    <message>
        <source>Unable to modify the firmware: %1 Nothing was changed.</source>
        <translation>Die Firmware kann nicht geändert werden: %1 Es wurde nichts geändert.</translation>
    </message>
    <message>
        <source>Unable to modify the firmware (error %1)</source>
        <translation>Die Firmware kann nicht geändert werden (Fehler %1)</translation>
    </message>
    <message>
        <source>You&apos;ve apparently installed Harrowfen manually, and I can&apos;t figure out what type of firmware layout your iPod has. Sorry, but I can&apos;t continue.</source>
        <translation>Sie haben Harrowfen offenbar von Hand installiert, und ich kann nicht feststellen, welchen Firmware-Aufbau Ihr iPod hat. Leider kann ich nicht fortfahren.</translation>
    </message>
    <message>
        <source>Done.</source>
        <translation>Fertig.</translation>
    </message>
    <message>
        <source>Writing the new firmware...</source>
        <translation>Die neue Firmware wird geschrieben...</translation>
    </message>
    <message>
        <source>Writing firmware information to the ext2 partition...</source>
        <translation>Firmware-Angaben werden auf die ext2-Partition geschrieben...</translation>
    </message>
    <message>
        <source>The firmware was rebuilt, but the loader type could not be recorded in %1 on the Linux partition: %2</source>
        <translation>Die Firmware wurde neu erstellt, aber der Loader-Typ konnte nicht in %1 auf der Linux-Partition vermerkt werden: %2</translation>
    </message>
</context>
<context>
    <name>FormatAction</name>
    <message>
        <source>Invalid MBR on the iPod.</source>
        <translation>Ungültiger MBR auf dem iPod.</translation>
    </message>
    <message>
        <source>Formatting...</source>
        <translation>Formatierung...</translation>
    </message>
    <message>
        <source>The ext2 formatter could not build a filesystem on partition %1; its message is on the standard error output.</source>
        <translation>Der ext2-Formatierer konnte auf Partition %1 kein Dateisystem anlegen; seine Meldung steht in der Standardfehlerausgabe.</translation>
    </message>
    <message>
        <source>The formatter could not build a filesystem on partition %1; its message is on the standard error output.</source>
        <translation>Der Formatierer konnte auf Partition %1 kein Dateisystem anlegen; seine Meldung steht in der Standardfehlerausgabe.</translation>
    </message>
    <message>
        <source>Formatting partition %1 failed: the iPod reported an error (%2).</source>
        <translation>Das Formatieren von Partition %1 ist fehlgeschlagen: Der iPod meldete einen Fehler (%2).</translation>
    </message>
    <message>
        <source>Partition %1 was not formatted: its label and iPod_Control/Device/SysInfo, which the format keeps, could not be read (%2).</source>
        <translation>Partition %1 wurde nicht formatiert: Ihre Bezeichnung und iPod_Control/Device/SysInfo, die beim Formatieren erhalten bleiben, konnten nicht gelesen werden (%2).</translation>
    </message>
    <message>
        <source>Partition %1 was formatted, but its label and iPod_Control/Device/SysInfo could not be written back (%2).</source>
        <translation>Partition %1 wurde formatiert, aber ihre Bezeichnung und iPod_Control/Device/SysInfo konnten nicht zurückgeschrieben werden (%2).</translation>
    </message>
</context>
<context>
    <name>InstallPage</name>
    <message>
        <source>&lt;b&gt;Installation Information&lt;/b&gt;</source>
        <translation>&lt;b&gt;Installationsangaben&lt;/b&gt;</translation>
    </message>
    <message>
        <source>Fill in the information below and click Next.</source>
        <translation>Füllen Sie die Angaben unten aus und klicken Sie auf Weiter.</translation>
    </message>
    <message>
        <source>I&apos;m almost ready to install, but first I need some info.</source>
        <translation>Ich bin fast bereit zur Installation, brauche aber zuerst noch einige Angaben.</translation>
    </message>
    <message>
        <source>First, you need to pick how you&apos;re going to load Linux. There are three ways: </source>
        <translation>Zuerst wählen Sie, wie Linux gestartet werden soll. Es gibt drei Möglichkeiten: </translation>
    </message>
    <message>
        <source>Standard loader with Apple firmware default</source>
        <translation>Standard-Loader, Apple-Firmware als Vorgabe</translation>
    </message>
    <message>
        <source>Standard loader with Harrowfen default</source>
        <translation>Standard-Loader, Harrowfen als Vorgabe</translation>
    </message>
    <message>
        <source>Ostrel2 - Nice interface, capable of loading Harrowfen, Apple firmware and Rockbox.</source>
        <translation>Ostrel2 - schöne Oberfläche, startet Harrowfen, die Apple-Firmware und Rockbox.</translation>
    </message>
    <message>
        <source>Second, it is &lt;i&gt;highly&lt;/i&gt; recommended that you make a backup of your iPod&apos;s firmware partition. It will be 40 to 120 MB in size.</source>
        <translation>Zweitens wird &lt;i&gt;dringend&lt;/i&gt; empfohlen, die Firmware-Partition Ihres iPods zu sichern. Die Sicherung ist 40 bis 120 MB groß.</translation>
    </message>
    <message>
        <source>A backup is &lt;b&gt;highly recommended&lt;/b&gt;. Without one, we can&apos;t guarantee that uninstallation will go smoothly. If you have an &lt;b&gt;iPod video or nano&lt;/b&gt; with a recent firmware, however, choosing to create a backup &lt;b&gt;may cause Dunmere to crash&lt;/b&gt; (but not harm your iPod).</source>
        <translation>Eine Sicherung wird &lt;b&gt;dringend empfohlen&lt;/b&gt;. Ohne sie können wir nicht garantieren, dass die Deinstallation reibungslos gelingt. Wenn Sie jedoch einen &lt;b&gt;iPod video oder nano&lt;/b&gt; mit neuerer Firmware haben, &lt;b&gt;kann Dunmere beim Anlegen der Sicherung abstürzen&lt;/b&gt; (Ihrem iPod schadet das nicht).</translation>
    </message>
    <message>
        <source>Yes, I want to save a backup.</source>
        <translation>Ja, ich möchte eine Sicherung anlegen.</translation>
    </message>
    <message>
        <source>Save as:</source>
        <translation>Speichern unter:</translation>
    </message>
    <message>
        <source>Browse...</source>
        <translation>Durchsuchen...</translation>
    </message>
    <message>
        <source>To boot the non-default OS, hold rewind as your iPod restarts.</source>
        <translation>Um das andere System zu starten, halten Sie beim Neustart des iPods die Zurück-Taste gedrückt.</translation>
    </message>
    <message>
        <source>Ostrel2 can also load Rockbox, multiple kernels, etc; see the Harrowfen wiki for more information.</source>
        <translation>Ostrel2 kann auch Rockbox, mehrere Kernel usw. starten; mehr dazu im Harrowfen-Wiki.</translation>
    </message>
    <message>
        <source>A backup was asked for, but no file to save it in was given.</source>
        <translation>Eine Sicherung wurde verlangt, aber keine Datei zum Speichern angegeben.</translation>
    </message>
    <message>
        <source>Ostrel2</source>
        <translation>Ostrel2</translation>
    </message>
    <message>
        <source>Saves the iPod&apos;s firmware partition to a file before anything is changed.</source>
        <translation>Speichert die Firmware-Partition des iPods in eine Datei, bevor etwas geändert wird.</translation>
    </message>
    <message>
        <source>Backup file</source>
        <translation>Sicherungsdatei</translation>
    </message>
    <message>
        <source>Where the backup of the firmware partition is saved.</source>
        <translation>Wo die Sicherung der Firmware-Partition gespeichert wird.</translation>
    </message>
    <message>
        <source>Choose where to save the backup</source>
        <translation>Speicherort der Sicherung wählen</translation>
    </message>
    <message>
        <source>Replace the backup file?</source>
        <translation>Sicherungsdatei ersetzen?</translation>
    </message>
    <message>
        <source>&lt;p&gt;The file &lt;b&gt;%1&lt;/b&gt; already exists.&lt;/p&gt;&lt;p&gt;If it is a backup of this iPod as it was before an earlier install, replacing it loses that state for good. A file that already holds the iPod as it is now is kept as it is.&lt;/p&gt;&lt;p&gt;Replace it with a new backup?&lt;/p&gt;</source>
        <translation>&lt;p&gt;Die Datei &lt;b&gt;%1&lt;/b&gt; existiert bereits.&lt;/p&gt;&lt;p&gt;Wenn sie eine Sicherung dieses iPods aus der Zeit vor einer früheren Installation ist, geht dieser Zustand durch das Ersetzen endgültig verloren. Eine Datei, die den iPod bereits in seinem jetzigen Zustand enthält, bleibt unverändert.&lt;/p&gt;&lt;p&gt;Durch eine neue Sicherung ersetzen?&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Take the space from the music partition instead (everything on it is erased)</source>
        <translation>Den Platz stattdessen der Musikpartition nehmen (alles darauf wird gelöscht)</translation>
    </message>
    <message>
        <source>The firmware partition has no room for Harrowfen.</source>
        <translation>Die Firmware-Partition hat keinen Platz für Harrowfen.</translation>
    </message>
    <message>
        <source>The images in the firmware partition cannot be read (%1), so the space they need is unknown.</source>
        <translation>Die Abbilder in der Firmware-Partition können nicht gelesen werden (%1), daher ist der Platz, den sie brauchen, unbekannt.</translation>
    </message>
    <message>
        <source>There is no room for Harrowfen on the firmware partition: it must keep %1MB for its images, and the Linux partition needs at least %2MB.</source>
        <translation>Auf der Firmware-Partition ist kein Platz für Harrowfen: Sie muss %1MB für ihre Abbilder behalten, und die Linux-Partition braucht mindestens %2MB.</translation>
    </message>
    <message>
        <source>There is no room for a Linux partition of at least %1 MB on the music partition.</source>
        <translation>Auf der Musikpartition ist kein Platz für eine Linux-Partition von mindestens %1 MB.</translation>
    </message>
    <message>
        <source>Take the space from the music partition instead, or press Back.</source>
        <translation>Nehmen Sie den Platz stattdessen von der Musikpartition, oder klicken Sie auf Zurück.</translation>
    </message>
    <message>
        <source>Press Back or Cancel; nothing has been changed.</source>
        <translation>Klicken Sie auf Zurück oder Abbrechen; nichts wurde verändert.</translation>
    </message>
    <message>
        <source>Nothing has been changed.</source>
        <translation>Nichts wurde verändert.</translation>
    </message>
</context>
<context>
    <name>Installer</name>
    <message>
        <source>Harrowfen Installer</source>
        <translation>Harrowfen-Installer</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Error creating filesystem accessor for music partition: %1</source>
        <translation>Fehler beim Zugriff auf das Dateisystem der Musikpartition: %1</translation>
    </message>
    <message>
        <source>Error creating filesystem accessor for ext2 partition: %1</source>
        <translation>Fehler beim Zugriff auf das Dateisystem der ext2-Partition: %1</translation>
    </message>
</context>
<context>
    <name>IntroductionPage</name>
    <message>
        <source>the Harrowfen website</source>
        <translation>der Harrowfen-Website</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;Welcome to the Harrowfen installer!&lt;/b&gt;&lt;/p&gt;
&lt;p&gt;In just a few short steps, this program will help you install Linux on your iPod. Please close all programs accessing your iPod before continuing.&lt;/p&gt;
&lt;p&gt;If something goes wrong during this process, and your iPod refuses to boot normally, &lt;i&gt;don&apos;t panic!&lt;/i&gt; Follow the directions at %1 to reboot the iPod to disk mode, then rerun this installer and choose to restore the backup you hopefully made. &lt;i&gt;It is impossible to permanently damage your iPod by installing Harrowfen!&lt;/i&gt;&lt;/p&gt;
&lt;p&gt;Now, make sure your iPod is plugged in and nothing is using it, verify that you are an administrator, and press Next to run a few checks. This may take a few seconds; be patient.&lt;/p&gt;
</source>
        <translation>&lt;p&gt;&lt;b&gt;Willkommen beim Harrowfen-Installer!&lt;/b&gt;&lt;/p&gt;
&lt;p&gt;In wenigen kurzen Schritten hilft Ihnen dieses Programm, Linux auf Ihrem iPod zu installieren. Bitte schließen Sie vorher alle Programme, die auf Ihren iPod zugreifen.&lt;/p&gt;
&lt;p&gt;Wenn dabei etwas schiefgeht und Ihr iPod nicht mehr normal startet: &lt;i&gt;Keine Panik!&lt;/i&gt; Folgen Sie den Anweisungen auf %1, um den iPod im Festplattenmodus neu zu starten. Starten Sie dann diesen Installer erneut und spielen Sie die Sicherung zurück, die Sie hoffentlich angelegt haben. &lt;i&gt;Die Installation von Harrowfen kann Ihren iPod nicht dauerhaft beschädigen!&lt;/i&gt;&lt;/p&gt;
&lt;p&gt;Vergewissern Sie sich nun, dass Ihr iPod angeschlossen ist und nichts ihn verwendet und dass Sie Administratorrechte haben, und klicken Sie auf Weiter, um einige Prüfungen auszuführen. Das kann ein paar Sekunden dauern; bitte haben Sie Geduld.&lt;/p&gt;
</translation>
    </message>
</context>
<context>
    <name>LoaderRepair</name>
    <message>
        <source>The iPod&apos;s firmware partition has no boot loader, so the iPod cannot start Harrowfen: the firmware is rebuilt to put the loader in.</source>
        <translation>Die Firmware-Partition des iPod enthält keinen Bootloader, daher kann der iPod Harrowfen nicht starten: Die Firmware wird neu aufgebaut, um den Loader einzusetzen.</translation>
    </message>
    <message>
        <source>The Linux partition does not record the loader type (%1 is missing): the firmware is rebuilt and the loader type recorded again.</source>
        <translation>Auf der Linux-Partition ist der Loader-Typ nicht vermerkt (%1 fehlt): Die Firmware wird neu aufgebaut und der Loader-Typ erneut vermerkt.</translation>
    </message>
</context>
<context>
    <name>PackageDownloadAction</name>
    <message>
        <source>Connecting to %1...</source>
        <translation>Verbindung zu %1 wird hergestellt...</translation>
    </message>
    <message>
        <source>Done.</source>
        <translation>Fertig.</translation>
    </message>
    <message>
        <source>Transferring data... %1</source>
        <translation>Daten werden übertragen... %1</translation>
    </message>
    <message>
        <source>Sending request...</source>
        <translation>Anfrage wird gesendet...</translation>
    </message>
    <message>
        <source>Cancelled.</source>
        <translation>Abgebrochen.</translation>
    </message>
</context>
<context>
    <name>PackageEditDialog</name>
    <message>
        <source>1G, 2G, 3G</source>
        <translation>1G, 2G, 3G</translation>
    </message>
    <message>
        <source>Mini 1G</source>
        <translation>Mini 1G</translation>
    </message>
    <message>
        <source>Mini 2G</source>
        <translation>Mini 2G</translation>
    </message>
    <message>
        <source>4G</source>
        <translation>4G</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>Color</translation>
    </message>
    <message>
        <source>Nano</source>
        <translation>Nano</translation>
    </message>
    <message>
        <source>Video</source>
        <translation>Video</translation>
    </message>
    <message>
        <source>Package is unsupported by the Harrowfen team</source>
        <translation>Paket wird vom Harrowfen-Team nicht unterstützt</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Package information</source>
        <translation>Paketangaben</translation>
    </message>
    <message>
        <source>Name (no spaces):</source>
        <translation>Name (ohne Leerzeichen):</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>Version:</translation>
    </message>
    <message>
        <source>Description:</source>
        <translation>Beschreibung:</translation>
    </message>
    <message>
        <source>Source path/URL:</source>
        <translation>Quellpfad/URL:</translation>
    </message>
    <message>
        <source>Destination path:</source>
        <translation>Zielpfad:</translation>
    </message>
    <message>
        <source>File within archive:</source>
        <translation>Datei im Archiv:</translation>
    </message>
    <message>
        <source>Category:</source>
        <translation>Kategorie:</translation>
    </message>
    <message>
        <source>Requires:</source>
        <translation>Benötigt:</translation>
    </message>
    <message>
        <source>Provides:</source>
        <translation>Stellt bereit:</translation>
    </message>
    <message>
        <source>Package type</source>
        <translation>Pakettyp</translation>
    </message>
    <message>
        <source>Single file</source>
        <translation>Einzelne Datei</translation>
    </message>
    <message>
        <source>Archive (.tar.gz)</source>
        <translation>Archiv (.tar.gz)</translation>
    </message>
    <message>
        <source>Kernel image</source>
        <translation>Kernel-Image</translation>
    </message>
    <message>
        <source>Loader</source>
        <translation>Loader</translation>
    </message>
    <message>
        <source>Supported iPods</source>
        <translation>Unterstützte iPods</translation>
    </message>
</context>
<context>
    <name>PackageInstallAction</name>
    <message>
        <source>Initializing...</source>
        <translation>Initialisierung...</translation>
    </message>
    <message>
        <source>Cannot install %1: the iPod&apos;s Linux partition is not mounted.</source>
        <translation>%1 kann nicht installiert werden: Die Linux-Partition des iPods ist nicht eingehängt.</translation>
    </message>
    <message>
        <source>Cannot open %1: %2</source>
        <translation>%1 kann nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <source>Error writing to the iPod: %1</source>
        <translation>Fehler beim Schreiben auf den iPod: %1</translation>
    </message>
    <message>
        <source>Cannot initialize libtar handle from %1: %2</source>
        <translation>Das Archiv %1 kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>Error reading %1: %2</source>
        <translation>Fehler beim Lesen von %1: %2</translation>
    </message>
    <message>
        <source>Extracting %1...</source>
        <translation>%1 wird entpackt...</translation>
    </message>
    <message>
        <source>Cannot find %1 in %2</source>
        <translation>%1 ist in %2 nicht zu finden</translation>
    </message>
    <message>
        <source>Unable to open %1 for writing on the iPod: %2</source>
        <translation>%1 kann auf dem iPod nicht zum Schreiben geöffnet werden: %2</translation>
    </message>
    <message>
        <source>Error writing to %1: %2</source>
        <translation>Fehler beim Schreiben nach %1: %2</translation>
    </message>
    <message>
        <source>Extracting...</source>
        <translation>Entpacken...</translation>
    </message>
    <message>
        <source>Refusing %1 in %2: %3</source>
        <translation>%1 in %2 wird abgelehnt: %3</translation>
    </message>
</context>
<context>
    <name>PackageRemoveAction</name>
    <message>
        <source>Cannot remove %1: %2</source>
        <translation>%1 kann nicht entfernt werden: %2</translation>
    </message>
    <message>
        <source>Cannot remove %1: the iPod&apos;s Linux partition is not mounted.</source>
        <translation>%1 kann nicht entfernt werden: Die Linux-Partition des iPods ist nicht eingehängt.</translation>
    </message>
    <message>
        <source>Removing package metadata...</source>
        <translation>Paketdaten werden entfernt...</translation>
    </message>
    <message>
        <source>Cannot remove the packing list %1: %2</source>
        <translation>Die Dateiliste %1 kann nicht entfernt werden: %2</translation>
    </message>
    <message>
        <source>Error writing to the iPod: %1</source>
        <translation>Fehler beim Schreiben auf den iPod: %1</translation>
    </message>
</context>
<context>
    <name>PackagesPage</name>
    <message>
        <source>&lt;p&gt;Here you may select packages to install for Harrowfen. Check the boxes next to each package you would like to install.&lt;/p&gt;</source>
        <translation>&lt;p&gt;Hier wählen Sie die Pakete, die für Harrowfen installiert werden sollen. Setzen Sie ein Häkchen bei jedem Paket, das Sie installieren möchten.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;Here you may modify your installed Harrowfen packages. Check the box next to a package to have it installed; uncheck it to have it removed. If an upgrade is available, the Status column will read &quot;Upgrade&quot;; if you do not want this upgrade for some reason, uncheck the box next to that text.&lt;/p&gt;</source>
        <translation>&lt;p&gt;Hier können Sie Ihre installierten Harrowfen-Pakete ändern. Pakete mit Häkchen werden installiert, Pakete ohne Häkchen entfernt. Ist eine Aktualisierung verfügbar, zeigt die Spalte „Aktion“ „Aktualisieren“ an; wenn Sie diese Aktualisierung aus irgendeinem Grund nicht möchten, entfernen Sie das Häkchen neben diesem Text.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;i&gt;Please wait while the package list is downloaded.&lt;/i&gt;&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;i&gt;Bitte warten Sie, während die Paketliste heruntergeladen wird.&lt;/i&gt;&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;b&gt;Package Selection&lt;/b&gt;</source>
        <translation>&lt;b&gt;Paketauswahl&lt;/b&gt;</translation>
    </message>
    <message>
        <source>Choose the packages you want and click Next.</source>
        <translation>Wählen Sie die gewünschten Pakete und klicken Sie auf Weiter.</translation>
    </message>
    <message>
        <source>&lt;p&gt;Please wait while the package list is downloaded and resolved so the installer can make some decisions about what to install.&lt;/p&gt;</source>
        <translation>&lt;p&gt;Bitte warten Sie, während die Paketliste heruntergeladen und ausgewertet wird, damit der Installer entscheiden kann, was installiert werden soll.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;b&gt;Initializing...&lt;/b&gt;</source>
        <translation>&lt;b&gt;Initialisierung...&lt;/b&gt;</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Action</source>
        <translation>Aktion</translation>
    </message>
    <message>
        <source>Description</source>
        <translation>Beschreibung</translation>
    </message>
    <message>
        <source>Load package(s) information</source>
        <translation>Paketangaben laden</translation>
    </message>
    <message>
        <source>list</source>
        <translation>Liste</translation>
    </message>
    <message>
        <source>choices</source>
        <translation>Auswahl</translation>
    </message>
    <message>
        <source>Remove constraints</source>
        <translation>Einschränkungen aufheben</translation>
    </message>
    <message>
        <source>Save:</source>
        <translation>Speichern:</translation>
    </message>
    <message>
        <source>Unsupported required package</source>
        <translation>Nicht unterstütztes Pflichtpaket</translation>
    </message>
    <message>
        <source>The package `%1&apos; is required for an Harrowfen installation, but it is not supported on the iPod version you have. Sorry, but installation cannot continue.</source>
        <translation>Das Paket „%1“ ist für eine Harrowfen-Installation nötig, wird aber von Ihrer iPod-Version nicht unterstützt. Die Installation kann leider nicht fortgesetzt werden.</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Unsupported required provide</source>
        <translation>Nicht unterstützte Pflichtfunktion</translation>
    </message>
    <message>
        <source>A package providing `%1&apos; is required for an Harrowfen installation, but none of the ones in the list I have is supported by the iPod version you have. Sorry, but installation cannot continue.</source>
        <translation>Für eine Harrowfen-Installation ist ein Paket nötig, das „%1“ bereitstellt, aber keines der Pakete in meiner Liste wird von Ihrer iPod-Version unterstützt. Die Installation kann leider nicht fortgesetzt werden.</translation>
    </message>
    <message>
        <source>Missing dependency</source>
        <translation>Fehlende Abhängigkeit</translation>
    </message>
    <message>
        <source>The package you selected, `%1&apos;, has a dependency 
on `%2&apos; which I was not able to satisfy. Sorry, 
but you can&apos;t select this package.</source>
        <translation>Das gewählte Paket „%1“ hängt von „%2“ ab,
was ich nicht erfüllen konnte. Sie können dieses Paket
leider nicht auswählen.</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Done.</source>
        <translation>Fertig.</translation>
    </message>
    <message>
        <source>&lt;b&gt;Looking up host...&lt;/b&gt;</source>
        <translation>&lt;b&gt;Rechner wird gesucht...&lt;/b&gt;</translation>
    </message>
    <message>
        <source>&lt;b&gt;Connecting to %1...&lt;/b&gt;</source>
        <translation>&lt;b&gt;Verbindung zu %1 wird hergestellt...&lt;/b&gt;</translation>
    </message>
    <message>
        <source>&lt;b&gt;Sending request...&lt;/b&gt;</source>
        <translation>&lt;b&gt;Anfrage wird gesendet...&lt;/b&gt;</translation>
    </message>
    <message>
        <source>&lt;b&gt;Transferring data...&lt;/b&gt;</source>
        <translation>&lt;b&gt;Daten werden übertragen...&lt;/b&gt;</translation>
    </message>
    <message>
        <source>&lt;b&gt;Connected.&lt;/b&gt;</source>
        <translation>&lt;b&gt;Verbunden.&lt;/b&gt;</translation>
    </message>
    <message>
        <source>&lt;b&gt;Closing connection...&lt;/b&gt;</source>
        <translation>&lt;b&gt;Verbindung wird geschlossen...&lt;/b&gt;</translation>
    </message>
    <message>
        <source>&lt;b&gt;Sending request...&lt;/b&gt; %1%</source>
        <translation>&lt;b&gt;Anfrage wird gesendet...&lt;/b&gt; %1 %</translation>
    </message>
    <message>
        <source>&lt;b&gt;Transferring data...&lt;/b&gt; %1%</source>
        <translation>&lt;b&gt;Daten werden übertragen...&lt;/b&gt; %1 %</translation>
    </message>
    <message>
        <source>&lt;b&gt;Sending request...&lt;/b&gt; %1 bytes</source>
        <translation>&lt;b&gt;Anfrage wird gesendet...&lt;/b&gt; %1 Bytes</translation>
    </message>
    <message>
        <source>&lt;b&gt;Transferring data...&lt;/b&gt; %1 bytes</source>
        <translation>&lt;b&gt;Daten werden übertragen...&lt;/b&gt; %1 Bytes</translation>
    </message>
    <message>
        <source>Error opening package list</source>
        <translation>Fehler beim Öffnen der Paketliste</translation>
    </message>
    <message>
        <source>Could not open %1 for writing: %2</source>
        <translation>%1 konnte nicht zum Schreiben geöffnet werden: %2</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Error saving package list</source>
        <translation>Fehler beim Speichern der Paketliste</translation>
    </message>
    <message>
        <source>Could not write %1: %2</source>
        <translation>%1 konnte nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>Package choices saved</source>
        <translation>Paketauswahl gespeichert</translation>
    </message>
    <message>
        <source>Package choices successfully saved to %1.</source>
        <translation>Die Paketauswahl wurde erfolgreich in %1 gespeichert.</translation>
    </message>
    <message>
        <source>Package list saved</source>
        <translation>Paketliste gespeichert</translation>
    </message>
    <message>
        <source>Package list successfully saved to %1.</source>
        <translation>Die Paketliste wurde erfolgreich in %1 gespeichert.</translation>
    </message>
    <message>
        <source>Package list loaded</source>
        <translation>Paketliste geladen</translation>
    </message>
    <message>
        <source>Packages successfully loaded from %1.</source>
        <translation>Die Pakete wurden erfolgreich aus %1 geladen.</translation>
    </message>
    <message>
        <source>Downloading </source>
        <translation>Herunterladen: </translation>
    </message>
    <message>
        <source>Removing </source>
        <translation>Entfernen: </translation>
    </message>
    <message>
        <source>Installing </source>
        <translation>Installieren: </translation>
    </message>
    <message>
        <source>Upgrading (uninstalling old version) </source>
        <translation>Aktualisieren (alte Version entfernen): </translation>
    </message>
    <message>
        <source>Upgrading (installing new version) </source>
        <translation>Aktualisieren (neue Version installieren): </translation>
    </message>
    <message>
        <source>Upgrade</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source>Keep</source>
        <translation>Behalten</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>Installieren</translation>
    </message>
    <message>
        <source>Uninstall</source>
        <translation>Deinstallieren</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Keine</translation>
    </message>
    <message>
        <source>Packages</source>
        <translation>Pakete</translation>
    </message>
    <message>
        <source>The packages of the list, by category. Tick a package to have it installed or kept, untick it to have it removed; an upgrade has a second box in the Action column.</source>
        <translation>Die Pakete der Liste nach Kategorie. Pakete mit Häkchen werden installiert oder behalten, Pakete ohne Häkchen entfernt; eine Aktualisierung hat ein zweites Kästchen in der Spalte „Aktion“.</translation>
    </message>
    <message>
        <source>The package&apos;s name; its box says whether it is wanted</source>
        <translation>Der Name des Pakets; sein Kästchen zeigt, ob es gewünscht ist</translation>
    </message>
    <message>
        <source>The version the list offers</source>
        <translation>Die Version, die die Liste anbietet</translation>
    </message>
    <message>
        <source>What Next does with the package; [D] marks one chosen for a dependency</source>
        <translation>Was „Weiter“ mit dem Paket tut; [D] kennzeichnet ein Paket, das wegen einer Abhängigkeit gewählt wurde</translation>
    </message>
    <message>
        <source>What the package is</source>
        <translation>Was das Paket ist</translation>
    </message>
    <message>
        <source>Save the package list</source>
        <translation>Paketliste speichern</translation>
    </message>
    <message>
        <source>Save the whole package list, with your choices, to a file</source>
        <translation>Die ganze Paketliste samt Ihrer Auswahl in eine Datei speichern</translation>
    </message>
    <message>
        <source>Save the package choices</source>
        <translation>Paketauswahl speichern</translation>
    </message>
    <message>
        <source>Save only which packages are ticked, to a file</source>
        <translation>Nur speichern, welche Pakete ein Häkchen haben, in eine Datei</translation>
    </message>
    <message>
        <source>Keep every package that was ticked for a dependency as your own choice</source>
        <translation>Jedes Paket, das wegen einer Abhängigkeit ein Häkchen bekam, als Ihre eigene Auswahl behalten</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Erneut versuchen</translation>
    </message>
    <message>
        <source>Continue without it</source>
        <translation>Ohne sie fortfahren</translation>
    </message>
    <message>
        <source>The packages of the package list %1 are missing: it could not be read.</source>
        <translation>Die Pakete der Paketliste %1 fehlen: Sie konnte nicht gelesen werden.</translation>
    </message>
</context>
<context>
    <name>PartitionAction</name>
    <message>
        <source>Partitioning the iPod.</source>
        <translation>Der iPod wird partitioniert.</translation>
    </message>
    <message>
        <source>Reading existing partition table...</source>
        <translation>Die vorhandene Partitionstabelle wird gelesen...</translation>
    </message>
    <message>
        <source>Invalid MBR on the iPod.</source>
        <translation>Ungültiger MBR auf dem iPod.</translation>
    </message>
    <message>
        <source>Modifying the partition table...</source>
        <translation>Die Partitionstabelle wird geändert...</translation>
    </message>
    <message>
        <source>Error modifying the partition table. Nothing has been written to your iPod; your data is safe.</source>
        <translation>Fehler beim Ändern der Partitionstabelle. Auf Ihren iPod wurde nichts geschrieben; Ihre Daten sind sicher.</translation>
    </message>
    <message>
        <source>Writing new partition table...</source>
        <translation>Die neue Partitionstabelle wird geschrieben...</translation>
    </message>
    <message>
        <source>Error writing the partition table. This shouldn&apos;t happen. Your iPod is probably fine, but it might not be; check and see.</source>
        <translation>Fehler beim Schreiben der Partitionstabelle. Das sollte nicht vorkommen. Ihr iPod ist wahrscheinlich in Ordnung, vielleicht aber auch nicht; bitte prüfen Sie ihn.</translation>
    </message>
    <message>
        <source>Done.</source>
        <translation>Fertig.</translation>
    </message>
    <message>
        <source>Error modifying the partition table: the images in the firmware partition cannot be read (%1), so the space they need is unknown.</source>
        <translation>Fehler beim Ändern der Partitionstabelle: Die Images in der Firmware-Partition können nicht gelesen werden (%1), daher ist ihr Platzbedarf unbekannt.</translation>
    </message>
    <message>
        <source>Error modifying the partition table: the firmware partition would keep %1 sectors, but its images and the minimum it keeps need %2.</source>
        <translation>Fehler beim Ändern der Partitionstabelle: Die Firmware-Partition behielte %1 Sektoren, ihre Images und ihr Mindestplatz brauchen aber %2.</translation>
    </message>
    <message>
        <source>Error modifying the partition table: in the new table, %1.</source>
        <translation>Fehler beim Ändern der Partitionstabelle: In der neuen Tabelle gilt: %1.</translation>
    </message>
    <message>
        <source> Nothing has been written to your iPod; your data is safe.</source>
        <translation> Auf Ihren iPod wurde nichts geschrieben; Ihre Daten sind sicher.</translation>
    </message>
    <message>
        <source>Warning: the new partition table could not be written out before telling the system (%1); unplug and replug the iPod to see the new layout.</source>
        <translation>Warnung: Die neue Partitionstabelle konnte nicht vollständig geschrieben werden, bevor das System benachrichtigt wurde (%1); trennen Sie den iPod und schließen Sie ihn wieder an, um die neue Aufteilung zu sehen.</translation>
    </message>
    <message>
        <source>Warning: %1; unplug and replug the iPod to see the new layout.</source>
        <translation>Warnung: %1; trennen Sie den iPod und schließen Sie ihn wieder an, um die neue Aufteilung zu sehen.</translation>
    </message>
    <message>
        <source>Repartitioning %1: its partition table cannot be read</source>
        <translation>%1 wird neu partitioniert: seine Partitionstabelle kann nicht gelesen werden</translation>
    </message>
    <message>
        <source>Repartitioning %1 (%2) would stop: %3</source>
        <translation>Die Neupartitionierung von %1 (%2) würde abbrechen: %3</translation>
    </message>
    <message>
        <source>Repartitioning %1: %2 -&gt; %3</source>
        <translation>%1 wird neu partitioniert: %2 -&gt; %3</translation>
    </message>
</context>
<context>
    <name>PartitioningPage</name>
    <message>
        <source>&lt;b&gt;Advanced Partitioning&lt;/b&gt;</source>
        <translation>&lt;b&gt;Erweiterte Partitionierung&lt;/b&gt;</translation>
    </message>
    <message>
        <source>Fill in the requested information and click Next.</source>
        <translation>Füllen Sie die verlangten Angaben aus und klicken Sie auf Weiter.</translation>
    </message>
    <message>
        <source>&lt;p&gt;If you&apos;ve chosen this path, I assume you know what you&apos;re doing. If you don&apos;t understand this, just click Next; the defaults are OK.&lt;/p&gt;&lt;p&gt;Make room for Harrowfen by:&lt;/p&gt;</source>
        <translation>&lt;p&gt;Wenn Sie diesen Weg gewählt haben, nehme ich an, dass Sie wissen, was Sie tun. Wenn Sie das hier nicht verstehen, klicken Sie einfach auf Weiter; die Vorgaben sind in Ordnung.&lt;/p&gt;&lt;p&gt;Platz für Harrowfen schaffen durch:&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Shrinking the firmware partition</source>
        <translation>Verkleinern der Firmware-Partition</translation>
    </message>
    <message>
        <source>Shrinking the data partition</source>
        <translation>Verkleinern der Datenpartition</translation>
    </message>
    <message>
        <source> MB</source>
        <translation> MB</translation>
    </message>
    <message>
        <source>How big should the Linux partition be?</source>
        <translation>Wie groß soll die Linux-Partition sein?</translation>
    </message>
    <message>
        <source>Press Next to continue.</source>
        <translation>Klicken Sie auf Weiter, um fortzufahren.</translation>
    </message>
    <message>
        <source>&lt;b&gt;There is no room&lt;/b&gt; for Harrowfen on this partition: the Linux partition needs at least &lt;b&gt;%1MB&lt;/b&gt;. Choose the other partition or press Cancel.</source>
        <translation>&lt;b&gt;Kein Platz&lt;/b&gt; für Harrowfen auf dieser Partition: Die Linux-Partition braucht mindestens &lt;b&gt;%1 MB&lt;/b&gt;. Wählen Sie die andere Partition oder klicken Sie auf Abbrechen.</translation>
    </message>
    <message>
        <source>This size configuration gives &lt;b&gt;%1MB&lt;/b&gt; of space left for music and data.</source>
        <translation>Mit dieser Aufteilung bleiben &lt;b&gt;%1 MB&lt;/b&gt; für Musik und Daten frei.</translation>
    </message>
    <message>
        <source>There is no room for a Linux partition of at least %1 MB on the %2 partition.</source>
        <translation>Auf der Partition „%2“ ist kein Platz für eine Linux-Partition von mindestens %1 MB.</translation>
    </message>
    <message>
        <source>music</source>
        <translation>Musik</translation>
    </message>
    <message>
        <source>firmware</source>
        <translation>Firmware</translation>
    </message>
    <message>
        <source>Size of the Linux partition</source>
        <translation>Größe der Linux-Partition</translation>
    </message>
    <message>
        <source>In megabytes, taken from the partition chosen above.</source>
        <translation>In Megabyte, abgezweigt von der oben gewählten Partition.</translation>
    </message>
    <message>
        <source>The music partition and everything on it stay as they are.</source>
        <translation>Die Musikpartition und alles darauf bleiben unverändert.</translation>
    </message>
    <message>
        <source>The music partition is made smaller and erased.</source>
        <translation>Die Musikpartition wird verkleinert und gelöscht.</translation>
    </message>
    <message>
        <source>everything on it is lost: &lt;b&gt;%1&lt;/b&gt; is in use now.</source>
        <translation>alles darauf geht verloren: Belegt sind jetzt &lt;b&gt;%1&lt;/b&gt;.</translation>
    </message>
    <message>
        <source>everything on it is lost.</source>
        <translation>alles darauf geht verloren.</translation>
    </message>
    <message>
        <source>&lt;b&gt;The music partition will be erased&lt;/b&gt;: %1</source>
        <translation>&lt;b&gt;Die Musikpartition wird gelöscht&lt;/b&gt;: %1</translation>
    </message>
</context>
<context>
    <name>PodLocationPage</name>
    <message>
        <source>Please choose either an update or an uninstall so I can display something more informative here.</source>
        <translation>Bitte wählen Sie eine Aktualisierung oder eine Deinstallation, damit ich hier Genaueres anzeigen kann.</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font color=&quot;red&quot;&gt;You seem to have a Nano or Video. Due to some complicated suspend-to-disk logic in the Apple firmware, I will have to shrink your music partition to make room for Harrowfen. Thus, &lt;b&gt;all data on the iPod will be lost!&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
</source>
        <translation>&lt;p&gt;&lt;font color=&quot;red&quot;&gt;Sie haben anscheinend einen Nano oder Video. Wegen einer komplizierten Ruhezustandslogik in der Apple-Firmware muss ich Ihre Musikpartition verkleinern, um Platz für Harrowfen zu schaffen. Dabei &lt;b&gt;gehen alle Daten auf dem iPod verloren!&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
</translation>
    </message>
    <message>
        <source>&lt;p&gt;You seem to have a fourth-generation or newer iPod. While these iPods should work, be aware that they are &lt;b&gt;UNSUPPORTED&lt;/b&gt;.&lt;/p&gt;
</source>
        <translation>&lt;p&gt;Sie haben anscheinend einen iPod der vierten oder einer neueren Generation. Diese iPods sollten funktionieren, werden aber &lt;b&gt;NICHT UNTERSTÜTZT&lt;/b&gt;.&lt;/p&gt;
</translation>
    </message>
    <message>
        <source>&lt;p&gt;Due to the layout of your iPod&apos;s hard drive, I should be able to install Linux without erasing anything on it. However, if this goes wrong, you may need to use iTunes to &quot;Restore&quot; the iPod, which &lt;i&gt;does&lt;/i&gt; erase data. Thus, &lt;b&gt;please&lt;/b&gt; ensure that you have a backup of all data on your iPod!&lt;/p&gt;
</source>
        <translation>&lt;p&gt;Dank der Aufteilung der Festplatte Ihres iPods sollte ich Linux installieren können, ohne etwas darauf zu löschen. Geht dabei jedoch etwas schief, müssen Sie den iPod womöglich mit iTunes „wiederherstellen“, und das &lt;i&gt;löscht&lt;/i&gt; Daten. Stellen Sie daher &lt;b&gt;bitte&lt;/b&gt; sicher, dass Sie eine Sicherung aller Daten auf Ihrem iPod haben!&lt;/p&gt;
</translation>
    </message>
    <message>
        <source>&lt;b&gt;Installation Information&lt;/b&gt;</source>
        <translation>&lt;b&gt;Installationsangaben&lt;/b&gt;</translation>
    </message>
    <message>
        <source>Read the information below and choose your installation type.</source>
        <translation>Lesen Sie die Angaben unten und wählen Sie die Art der Installation.</translation>
    </message>
    <message>
        <source>Advanced partitioning and package selection</source>
        <translation>Erweiterte Partitionierung und Paketauswahl</translation>
    </message>
    <message>
        <source>&lt;b&gt;What to do?&lt;/b&gt;</source>
        <translation>&lt;b&gt;Was soll geschehen?&lt;/b&gt;</translation>
    </message>
    <message>
        <source>Select an action below.</source>
        <translation>Wählen Sie unten eine Aktion.</translation>
    </message>
    <message>
        <source>Update my existing installation</source>
        <translation>Meine bestehende Installation aktualisieren</translation>
    </message>
    <message>
        <source>Change loader type and/or boot order</source>
        <translation>Loader-Typ und/oder Startreihenfolge ändern</translation>
    </message>
    <message>
        <source>Uninstall Harrowfen</source>
        <translation>Harrowfen deinstallieren</translation>
    </message>
    <message>
        <source>This iPod already has Harrowfen installed. An unattended run does not choose between an update, a loader change and an uninstall; run the installer without -a to choose.</source>
        <translation>Auf diesem iPod ist Harrowfen bereits installiert. Ein unbeaufsichtigter Lauf wählt nicht zwischen Aktualisierung, Loader-Wechsel und Deinstallation; starten Sie den Installer ohne -a, um zu wählen.</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;&lt;font color=&quot;red&quot;&gt;Sorry, but an error occurred. Installation cannot continue.&lt;/font&gt;&lt;/b&gt;&lt;/p&gt;
</source>
        <translation>&lt;p&gt;&lt;b&gt;&lt;font color=&quot;red&quot;&gt;Leider ist ein Fehler aufgetreten. Die Installation kann nicht fortgesetzt werden.&lt;/font&gt;&lt;/b&gt;&lt;/p&gt;
</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;Invalid preexisting Harrowfen installation.&lt;/b&gt; You have a 5G or nano and you did not install Linux correctly when you installed it. Sorry, but I don&apos;t know enough to fix the problem myself. Restore with iTunes or restore your backup, then re-run this installer.&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;b&gt;Ungültige vorhandene Harrowfen-Installation.&lt;/b&gt; Sie haben einen 5G oder nano, und Linux wurde darauf nicht richtig installiert. Leider weiß ich nicht genug, um das Problem selbst zu beheben. Stellen Sie den iPod mit iTunes wieder her oder spielen Sie Ihre Sicherung zurück und starten Sie diesen Installer dann erneut.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;Unsupported iPod type.&lt;/b&gt; You may either have forgotten to plug in your iPod or have a new model that Dunmere does not yet support. Note that Dunmere currently works with all iPod models supported by Harrowfen, with the exception of the 5.5G iPod video (for which we need a willing developer to help submit a patch). If you are not sure what model your iPod is, check the </source>
        <translation>&lt;p&gt;&lt;b&gt;Nicht unterstützter iPod-Typ.&lt;/b&gt; Entweder haben Sie vergessen, Ihren iPod anzuschließen, oder Sie haben ein neues Modell, das Dunmere noch nicht unterstützt. Dunmere arbeitet derzeit mit allen iPod-Modellen, die Harrowfen unterstützt, außer dem iPod video 5.5G (dafür suchen wir einen Entwickler, der bei einem Patch hilft). Wenn Sie nicht sicher sind, welches Modell Ihr iPod ist, sehen Sie auf der Wiki-Seite </translation>
    </message>
    <message>
        <source>Generations</source>
        <translation>Generations</translation>
    </message>
    <message>
        <source> wiki page.&lt;/p&gt;</source>
        <translation> nach.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;Error code: %1 (%2)&lt;/p&gt;</source>
        <translation>&lt;p&gt;Fehlercode: %1 (%2)&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;b&gt;Error&lt;/b&gt;</source>
        <translation>&lt;b&gt;Fehler&lt;/b&gt;</translation>
    </message>
    <message>
        <source>Read the message below and press Cancel to exit.</source>
        <translation>Lesen Sie die Meldung unten und klicken Sie zum Beenden auf Abbrechen.</translation>
    </message>
    <message>
        <source>Restore a previously-made backup</source>
        <translation>Eine früher angelegte Sicherung zurückspielen</translation>
    </message>
    <message>
        <source>&lt;p&gt;The update will check for new versions of all packages you have installed; you will be given the chance to upgrade any that have updates, uninstall some packages, install some new ones, or any combination of those.&lt;/p&gt;
&lt;p&gt;Press Next to continue.&lt;/p&gt;</source>
        <translation>&lt;p&gt;Die Aktualisierung sucht nach neuen Versionen aller installierten Pakete; Sie können dann Pakete mit neuen Versionen aktualisieren, Pakete deinstallieren, neue installieren oder all das kombinieren.&lt;/p&gt;
&lt;p&gt;Klicken Sie auf Weiter, um fortzufahren.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;This will give you the opportunity to change the boot order (whether Linux or the Apple firmware is default) or, if you so desire, to change to Ostrel2.&lt;/p&gt;
&lt;p&gt;Press Next to continue.&lt;/p&gt;</source>
        <translation>&lt;p&gt;Hier können Sie die Startreihenfolge ändern (ob Linux oder die Apple-Firmware die Vorgabe ist) oder, wenn Sie möchten, zu Ostrel2 wechseln.&lt;/p&gt;
&lt;p&gt;Klicken Sie auf Weiter, um fortzufahren.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;OK, I guess you really do want to uninstall Harrowfen. Please be sure you have the backup you made handy if you want an easy uninstall. If you&apos;ve lost it, I&apos;ll make do, but I might not get everything right.&lt;/p&gt;&lt;p&gt;Press Next when you&apos;re ready.&lt;/p&gt;</source>
        <translation>&lt;p&gt;Gut, Sie möchten Harrowfen also wirklich deinstallieren. Halten Sie für eine einfache Deinstallation bitte die Sicherung bereit, die Sie angelegt haben. Haben Sie sie verloren, komme ich auch so zurecht, bekomme aber vielleicht nicht alles richtig hin.&lt;/p&gt;&lt;p&gt;Klicken Sie auf Weiter, wenn Sie bereit sind.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;I found a &lt;b&gt;%1GB&lt;/b&gt; iPod at physical drive &lt;b&gt;%2&lt;/b&gt;. It seems to be a &lt;b&gt;%3&lt;/b&gt; iPod, with Harrowfen already installed.&lt;/p&gt;</source>
        <translation>&lt;p&gt;Ich habe einen &lt;b&gt;%1GB&lt;/b&gt;-iPod an physischem Laufwerk &lt;b&gt;%2&lt;/b&gt; gefunden. Es scheint ein &lt;b&gt;%3&lt;/b&gt;-iPod zu sein, auf dem Harrowfen bereits installiert ist.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;I found a &lt;b&gt;%1GB&lt;/b&gt; iPod at physical drive &lt;b&gt;%2&lt;/b&gt;. It seems to be a &lt;b&gt;%3&lt;/b&gt; iPod, and does not have Harrowfen installed. If you continue, it will be installed. If you already have Harrowfen installed, &lt;i&gt;do not continue&lt;/i&gt;.&lt;/p&gt;
</source>
        <translation>&lt;p&gt;Ich habe einen &lt;b&gt;%1GB&lt;/b&gt;-iPod an physischem Laufwerk &lt;b&gt;%2&lt;/b&gt; gefunden. Es scheint ein &lt;b&gt;%3&lt;/b&gt;-iPod zu sein, auf dem Harrowfen nicht installiert ist. Wenn Sie fortfahren, wird es installiert. Falls Harrowfen bereits installiert ist, &lt;i&gt;fahren Sie nicht fort&lt;/i&gt;.&lt;/p&gt;
</translation>
    </message>
    <message>
        <source>&lt;p&gt;The last installation on this iPod was interrupted before it was complete. %1&lt;/p&gt;
</source>
        <translation>&lt;p&gt;Die letzte Installation auf diesem iPod wurde unterbrochen, bevor sie fertig war. %1&lt;/p&gt;
</translation>
    </message>
    <message>
        <source>&lt;p&gt;Its backup is %1.&lt;/p&gt;
</source>
        <translation>&lt;p&gt;Ihre Sicherung ist %1.&lt;/p&gt;
</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font color=&quot;red&quot;&gt;It cannot be finished: %1.&lt;/font&gt;&lt;/p&gt;
</source>
        <translation>&lt;p&gt;&lt;font color=&quot;red&quot;&gt;Sie kann nicht abgeschlossen werden: %1.&lt;/font&gt;&lt;/p&gt;
</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font color=&quot;red&quot;&gt;Its backup cannot be restored: %1.&lt;/font&gt;&lt;/p&gt;
</source>
        <translation>&lt;p&gt;&lt;font color=&quot;red&quot;&gt;Ihre Sicherung kann nicht zurückgespielt werden: %1.&lt;/font&gt;&lt;/p&gt;
</translation>
    </message>
    <message>
        <source>&lt;b&gt;Interrupted installation&lt;/b&gt;</source>
        <translation>&lt;b&gt;Unterbrochene Installation&lt;/b&gt;</translation>
    </message>
    <message>
        <source>Finish the installation or restore the iPod as it was before it.</source>
        <translation>Schließen Sie die Installation ab oder stellen Sie den iPod so wieder her, wie er vorher war.</translation>
    </message>
    <message>
        <source>Finish the interrupted installation</source>
        <translation>Die unterbrochene Installation abschließen</translation>
    </message>
    <message>
        <source>Restore the backup made before it</source>
        <translation>Die vorher angelegte Sicherung zurückspielen</translation>
    </message>
    <message>
        <source>The last installation on this iPod was interrupted and cannot be finished: %1.</source>
        <translation>Die letzte Installation auf diesem iPod wurde unterbrochen und kann nicht abgeschlossen werden: %1.</translation>
    </message>
    <message>
        <source>The last installation on this iPod was interrupted; it was started as &quot;installer %1&quot;. Run that command again to finish it, or run the installer without -a to choose.</source>
        <translation>Die letzte Installation auf diesem iPod wurde unterbrochen; sie wurde als „installer %1“ gestartet. Führen Sie diesen Befehl erneut aus, um sie abzuschließen, oder starten Sie den Installer ohne -a, um zu wählen.</translation>
    </message>
    <message>
        <source>the backup %1 is not the file the interrupted run made (its sha256 differs); it is not restored</source>
        <translation>die Sicherung %1 ist nicht die Datei, die der unterbrochene Lauf angelegt hat (ihre sha256 weicht ab); sie wird nicht zurückgespielt</translation>
    </message>
    <message>
        <source>&lt;p&gt;The steps of the interrupted installation that were not finished are done again; the backup it made is kept as it is.&lt;/p&gt;
&lt;p&gt;Press Next to continue.&lt;/p&gt;</source>
        <translation>&lt;p&gt;Die nicht abgeschlossenen Schritte der unterbrochenen Installation werden erneut ausgeführt; die dabei angelegte Sicherung bleibt unverändert.&lt;/p&gt;
&lt;p&gt;Klicken Sie auf Weiter, um fortzufahren.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;The backup %1 gives back the partition table and the firmware partition as they were before the interrupted installation.&lt;/p&gt;
&lt;p&gt;Press Next to continue.&lt;/p&gt;</source>
        <translation>&lt;p&gt;Die Sicherung %1 stellt die Partitionstabelle und die Firmware-Partition so wieder her, wie sie vor der unterbrochenen Installation waren.&lt;/p&gt;
&lt;p&gt;Klicken Sie auf Weiter, um fortzufahren.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font color=&quot;red&quot;&gt;Cannot restore: %1.&lt;/font&gt;&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;font color=&quot;red&quot;&gt;Zurückspielen nicht möglich: %1.&lt;/font&gt;&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Harrowfen Installer</source>
        <translation>Harrowfen-Installer</translation>
    </message>
    <message>
        <source>Cannot restore: %1.</source>
        <translation>Zurückspielen nicht möglich: %1.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>The interrupted installation cannot be finished: %1.</source>
        <translation>Die unterbrochene Installation kann nicht abgeschlossen werden: %1.</translation>
    </message>
    <message>
        <source>The last installation on this iPod was interrupted; it cannot be finished (%1) and its backup cannot be restored (%2).</source>
        <translation>Die letzte Installation auf diesem iPod wurde unterbrochen; sie kann nicht abgeschlossen werden (%1), und ihre Sicherung kann nicht zurückgespielt werden (%2).</translation>
    </message>
</context>
<context>
    <name>PreflightAction</name>
    <message>
        <source>Checking the packages and the backup before writing</source>
        <translation>Pakete und Sicherung werden vor dem Schreiben geprüft</translation>
    </message>
    <message>
        <source>Checking %1...</source>
        <translation>%1 wird geprüft...</translation>
    </message>
    <message>
        <source>Cannot install %1: no file matches the placeholder in %2</source>
        <translation>%1 kann nicht installiert werden: keine Datei passt zum Platzhalter in %2</translation>
    </message>
    <message>
        <source>Cannot install %1: %2: %3</source>
        <translation>%1 kann nicht installiert werden: %2: %3</translation>
    </message>
    <message>
        <source>Cannot install %1: %2 is damaged: %3</source>
        <translation>%1 kann nicht installiert werden: %2 ist beschädigt: %3</translation>
    </message>
    <message>
        <source>Cannot install %1: its member %2 would leave %3: %4</source>
        <translation>%1 kann nicht installiert werden: sein Eintrag %2 würde %3 verlassen: %4</translation>
    </message>
    <message>
        <source>Cannot install %1: cannot find %2 in %3</source>
        <translation>%1 kann nicht installiert werden: %2 fehlt in %3</translation>
    </message>
    <message>
        <source>Cannot install %1: the packages unpack to %2, but the iPod&apos;s Linux partition has room for %3</source>
        <translation>%1 kann nicht installiert werden: die Pakete belegen entpackt %2, die Linux-Partition des iPods hat aber nur Platz für %3</translation>
    </message>
    <message>
        <source>Cannot install %1: the packages hold %2 files, but the iPod&apos;s Linux partition has room for %3</source>
        <translation>%1 kann nicht installiert werden: die Pakete enthalten %2 Dateien, die Linux-Partition des iPods hat aber nur Platz für %3</translation>
    </message>
    <message>
        <source>Checking the backup destination...</source>
        <translation>Das Ziel der Sicherung wird geprüft...</translation>
    </message>
    <message>
        <source>Cannot write the backup to %1: %2</source>
        <translation>Die Sicherung kann nicht nach %1 geschrieben werden: %2</translation>
    </message>
    <message>
        <source>Cannot write the backup to %1: it needs %2, but only %3 are free there</source>
        <translation>Die Sicherung kann nicht nach %1 geschrieben werden: sie braucht %2, dort sind aber nur %3 frei</translation>
    </message>
    <message>
        <source>Cannot make the Linux partition: the images in the firmware partition cannot be read (%1), so the space they need is unknown.</source>
        <translation>Die Linux-Partition kann nicht angelegt werden: Die Abbilder in der Firmware-Partition können nicht gelesen werden (%1), daher ist der Platz, den sie brauchen, unbekannt.</translation>
    </message>
    <message>
        <source>Cannot make a Linux partition of %1MB: the firmware partition must keep %2MB for its images, so at most %3MB fits.</source>
        <translation>Eine Linux-Partition von %1MB kann nicht angelegt werden: Die Firmware-Partition muss %2MB für ihre Abbilder behalten, daher passen höchstens %3MB.</translation>
    </message>
    <message>
        <source>There is no room for Harrowfen on the firmware partition: it must keep %1MB for its images, and the Linux partition needs at least %2MB.</source>
        <translation>Auf der Firmware-Partition ist kein Platz für Harrowfen: Sie muss %1MB für ihre Abbilder behalten, und die Linux-Partition braucht mindestens %2MB.</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Harrowfen Installer</source>
        <translation>Harrowfen-Installer</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>%1%2%3</source>
        <translation>%1%2%3</translation>
    </message>
    <message>
        <source>%1/%2</source>
        <translation>%1/%2</translation>
    </message>
    <message>
        <source>%1, %2</source>
        <translation>%1, %2</translation>
    </message>
    <message>
        <source>%1, %2 left</source>
        <translation>%1, noch %2</translation>
    </message>
    <message>
        <source>%1 %2</source>
        <translation>%1 %2</translation>
    </message>
    <message>
        <source>&amp;Copy the log</source>
        <translation>Protokoll &amp;kopieren</translation>
    </message>
    <message>
        <source>A log of this run is in %1.</source>
        <translation>Ein Protokoll dieses Laufs liegt in %1.</translation>
    </message>
</context>
<context>
    <name>ReviewPage</name>
    <message>
        <source>Update</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source>Change loader</source>
        <translation>Loader ändern</translation>
    </message>
    <message>
        <source>Restore backup</source>
        <translation>Sicherung zurückspielen</translation>
    </message>
    <message>
        <source>Uninstall</source>
        <translation>Deinstallieren</translation>
    </message>
    <message>
        <source>Erase music and install</source>
        <translation>Musik löschen und installieren</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>Installieren</translation>
    </message>
    <message>
        <source>&lt;b&gt;Review&lt;/b&gt;</source>
        <translation>&lt;b&gt;Überprüfen&lt;/b&gt;</translation>
    </message>
    <message>
        <source>Check what will be done, then click %1.</source>
        <translation>Prüfen Sie, was getan wird, und klicken Sie dann auf %1.</translation>
    </message>
    <message>
        <source>Nothing has been written to your iPod yet. This is what will be done, in this order; the steps marked &lt;font color=&quot;red&quot;&gt;Destructive&lt;/font&gt; erase or overwrite what is there now. Click Back to change your choices.</source>
        <translation>Auf Ihren iPod wurde noch nichts geschrieben. Dies wird getan, in dieser Reihenfolge; die als &lt;font color=&quot;red&quot;&gt;Zerstörend&lt;/font&gt; markierten Schritte löschen oder überschreiben, was jetzt dort ist. Klicken Sie auf Zurück, um Ihre Auswahl zu ändern.</translation>
    </message>
    <message>
        <source>What will be done</source>
        <translation>Was getan wird</translation>
    </message>
    <message>
        <source>Nothing on the iPod will be changed.</source>
        <translation>Auf dem iPod wird nichts geändert.</translation>
    </message>
</context>
<context>
    <name>RunJournal</name>
    <message>
        <source>it is too large to be a journal</source>
        <translation>es ist zu groß für ein Journal</translation>
    </message>
    <message>
        <source>line %1 is damaged</source>
        <translation>Zeile %1 ist beschädigt</translation>
    </message>
    <message>
        <source>it does not begin as a journal does</source>
        <translation>es beginnt nicht wie ein Journal</translation>
    </message>
    <message>
        <source>it ends before its plan does</source>
        <translation>es endet vor dem Ende seines Plans</translation>
    </message>
    <message>
        <source>it has no &quot;%1&quot; line</source>
        <translation>ihm fehlt die Zeile „%1“</translation>
    </message>
    <message>
        <source>The journal %1 is damaged (%2); it is not used.</source>
        <translation>Das Journal %1 ist beschädigt (%2); es wird nicht verwendet.</translation>
    </message>
    <message>
        <source>The journal %1 is of a run on another disk (%2); it is not used for this one.</source>
        <translation>Das Journal %1 gehört zu einem Lauf auf einem anderen Datenträger (%2); für diesen wird es nicht verwendet.</translation>
    </message>
    <message>
        <source>The marker %1 on the iPod is damaged (%2).</source>
        <translation>Die Markierung %1 auf dem iPod ist beschädigt (%2).</translation>
    </message>
    <message>
        <source>The marker %1 on the iPod names another run than the journal %2; the marker is followed.</source>
        <translation>Die Markierung %1 auf dem iPod nennt einen anderen Lauf als das Journal %2; es gilt die Markierung.</translation>
    </message>
    <message>
        <source>the marker %1 on the iPod is damaged and no journal of the run was found</source>
        <translation>die Markierung %1 auf dem iPod ist beschädigt, und es wurde kein Journal des Laufs gefunden</translation>
    </message>
    <message>
        <source>the backup made before it is not known</source>
        <translation>die vorher angelegte Sicherung ist nicht bekannt</translation>
    </message>
    <message>
        <source>It was started on %1; %2 of its %3 steps were finished.</source>
        <translation>Sie wurde am %1 gestartet; %2 ihrer %3 Schritte wurden abgeschlossen.</translation>
    </message>
    <message>
        <source>line %1 names no disk</source>
        <translation>Zeile %1 nennt keinen Datenträger</translation>
    </message>
    <message>
        <source>line %1 is not a step of the plan</source>
        <translation>Zeile %1 ist kein Schritt des Plans</translation>
    </message>
    <message>
        <source>line %1 is not part of a journal</source>
        <translation>Zeile %1 gehört nicht zu einem Journal</translation>
    </message>
    <message>
        <source>line %1 names no step of the plan</source>
        <translation>Zeile %1 nennt keinen Schritt des Plans</translation>
    </message>
    <message>
        <source>the removal of %1 was cut short, and a removal is not repeated without the package choices it was made with</source>
        <translation>das Entfernen von %1 wurde abgebrochen, und ein Entfernen wird ohne die Paketauswahl, mit der es geschah, nicht wiederholt</translation>
    </message>
    <message>
        <source>its step &quot;%1&quot; cannot be repeated</source>
        <translation>ihr Schritt „%1“ kann nicht wiederholt werden</translation>
    </message>
    <message>
        <source>its step %1 is of a kind this installer does not know (%2)</source>
        <translation>ihr Schritt %1 ist von einer Art, die dieser Installer nicht kennt (%2)</translation>
    </message>
    <message>
        <source>its step %1 formats no partition it knows</source>
        <translation>ihr Schritt %1 formatiert keine bekannte Partition</translation>
    </message>
    <message>
        <source>its step %1 names a package line that does not read back</source>
        <translation>ihr Schritt %1 nennt eine Paketzeile, die sich nicht wieder lesen lässt</translation>
    </message>
    <message>
        <source>the interrupted run made no complete backup</source>
        <translation>der unterbrochene Lauf hat keine vollständige Sicherung angelegt</translation>
    </message>
    <message>
        <source>its backup %1 is not there any more</source>
        <translation>ihre Sicherung %1 ist nicht mehr vorhanden</translation>
    </message>
</context>
<context>
    <name>TableSetupAction</name>
    <message>
        <source>Reading the partition table of the iPod.</source>
        <translation>Die Partitionstabelle des iPods wird gelesen.</translation>
    </message>
    <message>
        <source>Invalid MBR on the iPod.</source>
        <translation>Ungültiger MBR auf dem iPod.</translation>
    </message>
</context>
<context>
    <name>UninstallPage</name>
    <message>
        <source>&lt;b&gt;Uninstallation Information&lt;/b&gt;</source>
        <translation>&lt;b&gt;Deinstallationsangaben&lt;/b&gt;</translation>
    </message>
    <message>
        <source>Fill in the information below and click Next.</source>
        <translation>Füllen Sie die Angaben unten aus und klicken Sie auf Weiter.</translation>
    </message>
    <message>
        <source>Uninstallation can be done most reliably if you made a backup. If you did, please browse to its path below. If not, uncheck the box and I&apos;ll see what I can do.</source>
        <translation>Am zuverlässigsten gelingt die Deinstallation mit einer Sicherung. Falls Sie eine angelegt haben, wählen Sie unten ihren Pfad. Falls nicht, entfernen Sie das Häkchen, und ich sehe, was ich tun kann.</translation>
    </message>
    <message>
        <source>OK, I guess you didn&apos;t make one. In the future, please do so. I&apos;ll try my best to restore your iPod to normal, but I may not be able to; in this case, you&apos;ll need to use iTunes to restore it, erasing all music and data. Sorry. Click Next.</source>
        <translation>Gut, dann haben Sie wohl keine angelegt. Bitte tun Sie das künftig. Ich versuche mein Bestes, Ihren iPod in den Normalzustand zurückzuversetzen, aber das gelingt vielleicht nicht; dann müssen Sie ihn mit iTunes wiederherstellen, wobei alle Musik und Daten gelöscht werden. Tut mir leid. Klicken Sie auf Weiter.</translation>
    </message>
    <message>
        <source>Yes! I made a backup.</source>
        <translation>Ja! Ich habe eine Sicherung angelegt.</translation>
    </message>
    <message>
        <source>Load backup:</source>
        <translation>Sicherung laden:</translation>
    </message>
    <message>
        <source>Browse...</source>
        <translation>Durchsuchen...</translation>
    </message>
    <message>
        <source>No backup file to restore was given.</source>
        <translation>Es wurde keine Sicherungsdatei zum Zurückspielen angegeben.</translation>
    </message>
    <message>
        <source>The backup file %1 does not exist or is not a regular file.</source>
        <translation>Die Sicherungsdatei %1 existiert nicht oder ist keine reguläre Datei.</translation>
    </message>
    <message>
        <source>Backup file to restore</source>
        <translation>Zurückzuspielende Sicherungsdatei</translation>
    </message>
    <message>
        <source>The backup of the firmware partition made before Harrowfen was installed.</source>
        <translation>Die Sicherung der Firmware-Partition, die vor der Installation von Harrowfen angelegt wurde.</translation>
    </message>
    <message>
        <source>Choose the backup file to restore</source>
        <translation>Zurückzuspielende Sicherungsdatei wählen</translation>
    </message>
    <message>
        <source>Untick when there is no backup of this iPod.</source>
        <translation>Entfernen Sie das Häkchen, wenn es keine Sicherung dieses iPods gibt.</translation>
    </message>
</context>
<context>
    <name>UnmountDialog</name>
    <message>
        <source>The iPod is in use</source>
        <translation>Der iPod wird verwendet</translation>
    </message>
    <message>
        <source>Your computer is using these parts of the iPod. They must be unmounted before the installer writes to the iPod:</source>
        <translation>Ihr Computer verwendet diese Teile des iPods. Sie müssen ausgehängt werden, bevor der Installer auf den iPod schreibt:</translation>
    </message>
    <message>
        <source>Unmount</source>
        <translation>A&amp;ushängen</translation>
    </message>
    <message>
        <source>Not unmounted: %1</source>
        <translation>Nicht ausgehängt: %1</translation>
    </message>
</context>
</TS>
