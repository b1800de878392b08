<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>Action</name>
    <message>
        <source>Backing up the iPod to %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preparing...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error reading the partition table from the iPod.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error creating the backup file %1: %2 (%3)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Backing up partition table</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error writing the partition table to the backup file.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Backing up the firmware partition: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error reading the iPod&apos;s firmware partition: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error writing %1 bytes to %2: %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Backup complete.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The partition table of the iPod does not fit its disk: %1. No backup has been made.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The backup file %1 does not match the iPod (%2). Do not rely on it; make the backup again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verifying the backup...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the partition table differs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verifying the backup: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the firmware partition differs at byte %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Formatting the music partition.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Formatting the Linux partition.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restoring backup from %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error opening the backup file: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restoring the partition table</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error reading the MBR from the backup file.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error in partition table in the backup.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error writing the partition table to the iPod.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restoring the firmware partition: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error reading the backup: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error writing %1 bytes to iPod: %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Short read on the backup.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The backup has been written, but the music partition could not be formatted; its message is on the standard error output. Format it with iTunes.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error writing the backup to the iPod: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restore complete.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> Nothing has been written to your iPod.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The file %1 is not an iPod backup: its partition table does not describe an iPod.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The backup file %1 is damaged or truncated: it holds %2 bytes of firmware partition, but its partition table describes %3 bytes.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The backup file %1 belongs to a larger disk: its partition %2 ends beyond the end of this iPod.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error opening the iPod: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The backup file %1 belongs to a disk of another size: its partition table ends at sector %2, but this iPod has %3 sectors.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The backup file %1 already holds this state of the iPod; it is kept as it is.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The backup path %1 exists and is not a regular file. No backup has been made.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Comparing with the existing backup: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The backup file %1 already exists and holds another state of an iPod; it has not been replaced. Choose another file, or move that one away first.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The backup was written to %1 but could not be renamed to %2: %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error writing the backup file %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error reading the music partition of the iPod: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The backup file %1 holds a partition table that cannot be used: %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verifying the restore...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The backup has been written, but reading it back from the iPod failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The restore did not reach the iPod: sector %1 reads back different from the backup file %2. Restore it again; if this repeats, the iPod&apos;s disk is failing.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Target: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Destructive: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Standard loader with Apple firmware default</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Standard loader with Harrowfen default</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ostrel2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the arrangement recorded on the iPod</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Erasing the music partition of %1 and formatting it as FAT32: everything on it is lost</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Erasing the music partition of %1 and formatting it as FAT32: the %2 in use on it (songs and files) is lost</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>size unknown</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Backing up the MBR and the firmware partition (%1) to %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>, replacing the file there</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>FAT32</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ext2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>a new filesystem</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Formatting the %1 partition as %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Opening the music and Linux filesystems on the new partitions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rebuilding the firmware partition: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Changing the loader in the firmware partition: %1 -&gt; %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restoring the backup %1 onto %2: its MBR and firmware partition replace the iPod&apos;s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uninstall without a backup: not available, the run stops there and changes nothing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the iPod</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>iPod %1 (generation %2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>firmware</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>music</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Linux</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>entry %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no partitions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verifying the restore: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ActionRunner</name>
    <message>
        <source>The iPod&apos;s disk %1 is in use, so nothing was written to it: %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The iPod&apos;s disk %1 is held open exclusively by another program, so nothing was written to it. Close that program and try again.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CacheFlushAction</name>
    <message>
        <source>&lt;p&gt;The changes could not all be written to the iPod: %1.&lt;/p&gt;&lt;p&gt;The iPod may be left in an inconsistent state. Do not unplug it; restore a backup if you made one.&lt;/p&gt;</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ChangeLoaderAction</name>
    <message>
        <source>Rejiggering the loader...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to rejigger the loader: the iPod&apos;s model is not known (generation %1), so the layout of its firmware partition cannot be chosen.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to rejigger the loader: the current and the new loader type must both be known.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to rejigger the loader: %1 Nothing was changed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to rejigger the loader (error %1)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ChangeLoaderPage</name>
    <message>
        <source>&lt;b&gt;Loader Selection&lt;/b&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select the radio button for the loader to which you would like to change and click Next.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please select the radio button for the load order or loader you want to change to below. The currently selected one is your current loader.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Standard loader with &amp;Apple firmware default</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Standard loader with &amp;Harrowfen default</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Ostrel2 (nice menu interface, but still experimental)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ComplexWizard</name>
    <message>
        <source>&lt; &amp;Back</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;b&gt;Harrowfen Installer&lt;/b&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Follow the directions on this page and click Next.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Finish</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Next &gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quits the installer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Returns to the previous page</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Goes on to the next page</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>DoActionsPage</name>
    <message>
        <source>&lt;b&gt;Installing&lt;/b&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please wait while the requested actions are performed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Initializing...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Progress for this item:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Total progress:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Done.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(There was nothing to do.)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Writing to the iPod</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Press Next to continue.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Harrowfen Installer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The installer is still working on your iPod. If you quit now, the step in progress is finished first and the remaining steps are skipped, which may leave the installation incomplete.

Quit anyway?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Finishing the current step; the installer quits when it is done.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Progress for this item</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Total progress</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Transfer speed and time left</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show &amp;details</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Shows the log of this run as it grows</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Log of this run</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hide &amp;details</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Retry</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Address: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>nothing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Done: %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not done: %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nothing on the iPod was changed; run the installer again when you are ready.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The iPod is only partly changed. Run the installer again to finish the work next time, or restore the backup %1 to put the iPod back as it was.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The iPod is only partly changed. Run the installer again to finish the work next time.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The run was cancelled.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stopping the download; the installer quits when it has stopped.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>DonePage</name>
    <message>
        <source>&lt;p&gt;Should you wish to install more packages, get updates, change your loader default, or uninstall Harrowfen, simply rerun this installer. It will detect your existing installation and offer you some choices.&lt;/p&gt;
&lt;p&gt;Thank you, and have fun!&lt;/p&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;Your updates and package changes have been successfully installed.&lt;/b&gt;&lt;/p&gt;
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;Your loader selection has been successfully changed.&lt;/b&gt;&lt;/p&gt;
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;Harrowfen has been successfully uninstalled.&lt;/p&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;Congratulations!&lt;/b&gt;&lt;/p&gt;
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;You have successfully installed Harrowfen.&lt;/p&gt;
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;Should you wish to install more packages, get updates, change your loader default, or uninstall Harrowfen, simply rerun this installer. It will detect your existing installation and offer you new options.&lt;/p&gt;
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;If you need help, ask on the forums at &lt;a href=&quot;%1&quot;&gt;%1&lt;/a&gt; or in &lt;b&gt;%2&lt;/b&gt; on %3. &lt;b&gt;&lt;i&gt;Please&lt;/i&gt;&lt;/b&gt; search the wiki at &lt;a href=&quot;%4&quot;&gt;%4&lt;/a&gt; and the forums before you ask.&lt;/p&gt;
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;Thank you, and have fun!&lt;/p&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;b&gt;Finished&lt;/b&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Installation is complete.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Eject the iPod</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Copy the log</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The iPod was not ejected: its last changes could not be written (%1).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The update is complete.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The loader change is complete.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Harrowfen has been uninstalled.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FirmwareRecreateAction</name>
    <message>
        <source>Patching the iPod&apos;s firmware.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to modify the firmware: the iPod&apos;s model is not known (generation %1), so the layout of its firmware partition cannot be chosen.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loading the existing images from the iPod...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to modify the firmware: %1 Nothing was changed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to modify the firmware (error %1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You&apos;ve apparently installed Harrowfen manually, and I can&apos;t figure out what type of firmware layout your iPod has. Sorry, but I can&apos;t continue.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Done.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Writing the new firmware...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Writing firmware information to the ext2 partition...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The firmware was rebuilt, but the loader type could not be recorded in %1 on the Linux partition: %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FormatAction</name>
    <message>
        <source>Invalid MBR on the iPod.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Formatting...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The ext2 formatter could not build a filesystem on partition %1; its message is on the standard error output.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The formatter could not build a filesystem on partition %1; its message is on the standard error output.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Formatting partition %1 failed: the iPod reported an error (%2).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Partition %1 was not formatted: its label and iPod_Control/Device/SysInfo, which the format keeps, could not be read (%2).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Partition %1 was formatted, but its label and iPod_Control/Device/SysInfo could not be written back (%2).</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>InstallPage</name>
    <message>
        <source>&lt;b&gt;Installation Information&lt;/b&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fill in the information below and click Next.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>I&apos;m almost ready to install, but first I need some info.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>First, you need to pick how you&apos;re going to load Linux. There are three ways: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Standard loader with Apple firmware default</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Standard loader with Harrowfen default</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ostrel2 - Nice interface, capable of loading Harrowfen, Apple firmware and Rockbox.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Second, it is &lt;i&gt;highly&lt;/i&gt; recommended that you make a backup of your iPod&apos;s firmware partition. It will be 40 to 120 MB in size.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A backup is &lt;b&gt;highly recommended&lt;/b&gt;. Without one, we can&apos;t guarantee that uninstallation will go smoothly. If you have an &lt;b&gt;iPod video or nano&lt;/b&gt; with a recent firmware, however, choosing to create a backup &lt;b&gt;may cause Dunmere to crash&lt;/b&gt; (but not harm your iPod).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Yes, I want to save a backup.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save as:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Browse...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>To boot the non-default OS, hold rewind as your iPod restarts.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ostrel2 can also load Rockbox, multiple kernels, etc; see the Harrowfen wiki for more information.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A backup was asked for, but no file to save it in was given.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ostrel2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Saves the iPod&apos;s firmware partition to a file before anything is changed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Backup file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Where the backup of the firmware partition is saved.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose where to save the backup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Replace the backup file?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;The file &lt;b&gt;%1&lt;/b&gt; already exists.&lt;/p&gt;&lt;p&gt;If it is a backup of this iPod as it was before an earlier install, replacing it loses that state for good. A file that already holds the iPod as it is now is kept as it is.&lt;/p&gt;&lt;p&gt;Replace it with a new backup?&lt;/p&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Take the space from the music partition instead (everything on it is erased)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The firmware partition has no room for Harrowfen.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The images in the firmware partition cannot be read (%1), so the space they need is unknown.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is no room for Harrowfen on the firmware partition: it must keep %1MB for its images, and the Linux partition needs at least %2MB.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is no room for a Linux partition of at least %1 MB on the music partition.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Take the space from the music partition instead, or press Back.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Press Back or Cancel; nothing has been changed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nothing has been changed.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Installer</name>
    <message>
        <source>Harrowfen Installer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error creating filesystem accessor for music partition: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error creating filesystem accessor for ext2 partition: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>IntroductionPage</name>
    <message>
        <source>the Harrowfen website</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;Welcome to the Harrowfen installer!&lt;/b&gt;&lt;/p&gt;
&lt;p&gt;In just a few short steps, this program will help you install Linux on your iPod. Please close all programs accessing your iPod before continuing.&lt;/p&gt;
&lt;p&gt;If something goes wrong during this process, and your iPod refuses to boot normally, &lt;i&gt;don&apos;t panic!&lt;/i&gt; Follow the directions at %1 to reboot the iPod to disk mode, then rerun this installer and choose to restore the backup you hopefully made. &lt;i&gt;It is impossible to permanently damage your iPod by installing Harrowfen!&lt;/i&gt;&lt;/p&gt;
&lt;p&gt;Now, make sure your iPod is plugged in and nothing is using it, verify that you are an administrator, and press Next to run a few checks. This may take a few seconds; be patient.&lt;/p&gt;
</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LoaderRepair</name>
    <message>
        <source>The iPod&apos;s firmware partition has no boot loader, so the iPod cannot start Harrowfen: the firmware is rebuilt to put the loader in.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The Linux partition does not record the loader type (%1 is missing): the firmware is rebuilt and the loader type recorded again.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PackageDownloadAction</name>
    <message>
        <source>Connecting to %1...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Done.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Transferring data... %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sending request...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancelled.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PackageEditDialog</name>
    <message>
        <source>1G, 2G, 3G</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mini 1G</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mini 2G</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>4G</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Color</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nano</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Video</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Package is unsupported by the Harrowfen team</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Package information</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Name (no spaces):</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Description:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Source path/URL:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Destination path:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File within archive:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Category:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Requires:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Provides:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Package type</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Single file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Archive (.tar.gz)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kernel image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loader</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Supported iPods</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PackageInstallAction</name>
    <message>
        <source>Initializing...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot install %1: the iPod&apos;s Linux partition is not mounted.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot open %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error writing to the iPod: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot initialize libtar handle from %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error reading %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Extracting %1...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot find %1 in %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to open %1 for writing on the iPod: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error writing to %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Extracting...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refusing %1 in %2: %3</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PackageRemoveAction</name>
    <message>
        <source>Cannot remove %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot remove %1: the iPod&apos;s Linux partition is not mounted.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Removing package metadata...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot remove the packing list %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error writing to the iPod: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PackagesPage</name>
    <message>
        <source>&lt;p&gt;Here you may select packages to install for Harrowfen. Check the boxes next to each package you would like to install.&lt;/p&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;Here you may modify your installed Harrowfen packages. Check the box next to a package to have it installed; uncheck it to have it removed. If an upgrade is available, the Status column will read &quot;Upgrade&quot;; if you do not want this upgrade for some reason, uncheck the box next to that text.&lt;/p&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;i&gt;Please wait while the package list is downloaded.&lt;/i&gt;&lt;/p&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;b&gt;Package Selection&lt;/b&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose the packages you want and click Next.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;Please wait while the package list is downloaded and resolved so the installer can make some decisions about what to install.&lt;/p&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;b&gt;Initializing...&lt;/b&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Action</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Description</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Load package(s) information</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>list</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>choices</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove constraints</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unsupported required package</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The package `%1&apos; is required for an Harrowfen installation, but it is not supported on the iPod version you have. Sorry, but installation cannot continue.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unsupported required provide</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A package providing `%1&apos; is required for an Harrowfen installation, but none of the ones in the list I have is supported by the iPod version you have. Sorry, but installation cannot continue.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Missing dependency</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The package you selected, `%1&apos;, has a dependency 
on `%2&apos; which I was not able to satisfy. Sorry, 
but you can&apos;t select this package.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ok</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Done.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;b&gt;Looking up host...&lt;/b&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;b&gt;Connecting to %1...&lt;/b&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;b&gt;Sending request...&lt;/b&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;b&gt;Transferring data...&lt;/b&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;b&gt;Connected.&lt;/b&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;b&gt;Closing connection...&lt;/b&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;b&gt;Sending request...&lt;/b&gt; %1%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;b&gt;Transferring data...&lt;/b&gt; %1%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;b&gt;Sending request...&lt;/b&gt; %1 bytes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;b&gt;Transferring data...&lt;/b&gt; %1 bytes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error opening package list</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not open %1 for writing: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error saving package list</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not write %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Package choices saved</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Package choices successfully saved to %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Package list saved</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Package list successfully saved to %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Package list loaded</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Packages successfully loaded from %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Downloading </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Removing </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Installing </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Upgrading (uninstalling old version) </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Upgrading (installing new version) </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Upgrade</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keep</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Install</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uninstall</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>None</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Packages</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The packages of the list, by category. Tick a package to have it installed or kept, untick it to have it removed; an upgrade has a second box in the Action column.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The package&apos;s name; its box says whether it is wanted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The version the list offers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>What Next does with the package; [D] marks one chosen for a dependency</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>What the package is</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save the package list</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save the whole package list, with your choices, to a file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save the package choices</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save only which packages are ticked, to a file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keep every package that was ticked for a dependency as your own choice</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Retry</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Continue without it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The packages of the package list %1 are missing: it could not be read.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PartitionAction</name>
    <message>
        <source>Partitioning the iPod.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading existing partition table...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid MBR on the iPod.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Modifying the partition table...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error modifying the partition table. Nothing has been written to your iPod; your data is safe.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Writing new partition table...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error writing the partition table. This shouldn&apos;t happen. Your iPod is probably fine, but it might not be; check and see.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Done.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error modifying the partition table: the images in the firmware partition cannot be read (%1), so the space they need is unknown.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error modifying the partition table: the firmware partition would keep %1 sectors, but its images and the minimum it keeps need %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error modifying the partition table: in the new table, %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> Nothing has been written to your iPod; your data is safe.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Warning: the new partition table could not be written out before telling the system (%1); unplug and replug the iPod to see the new layout.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Warning: %1; unplug and replug the iPod to see the new layout.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Repartitioning %1: its partition table cannot be read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Repartitioning %1 (%2) would stop: %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Repartitioning %1: %2 -&gt; %3</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PartitioningPage</name>
    <message>
        <source>&lt;b&gt;Advanced Partitioning&lt;/b&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fill in the requested information and click Next.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;If you&apos;ve chosen this path, I assume you know what you&apos;re doing. If you don&apos;t understand this, just click Next; the defaults are OK.&lt;/p&gt;&lt;p&gt;Make room for Harrowfen by:&lt;/p&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Shrinking the firmware partition</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Shrinking the data partition</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> MB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>How big should the Linux partition be?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Press Next to continue.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;b&gt;There is no room&lt;/b&gt; for Harrowfen on this partition: the Linux partition needs at least &lt;b&gt;%1MB&lt;/b&gt;. Choose the other partition or press Cancel.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This size configuration gives &lt;b&gt;%1MB&lt;/b&gt; of space left for music and data.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is no room for a Linux partition of at least %1 MB on the %2 partition.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>music</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>firmware</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Size of the Linux partition</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>In megabytes, taken from the partition chosen above.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The music partition and everything on it stay as they are.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The music partition is made smaller and erased.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>everything on it is lost: &lt;b&gt;%1&lt;/b&gt; is in use now.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>everything on it is lost.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;b&gt;The music partition will be erased&lt;/b&gt;: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PodLocationPage</name>
    <message>
        <source>Please choose either an update or an uninstall so I can display something more informative here.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font color=&quot;red&quot;&gt;You seem to have a Nano or Video. Due to some complicated suspend-to-disk logic in the Apple firmware, I will have to shrink your music partition to make room for Harrowfen. Thus, &lt;b&gt;all data on the iPod will be lost!&lt;/b&gt;&lt;/font&gt;&lt;/p&gt;
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;You seem to have a fourth-generation or newer iPod. While these iPods should work, be aware that they are &lt;b&gt;UNSUPPORTED&lt;/b&gt;.&lt;/p&gt;
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;Due to the layout of your iPod&apos;s hard drive, I should be able to install Linux without erasing anything on it. However, if this goes wrong, you may need to use iTunes to &quot;Restore&quot; the iPod, which &lt;i&gt;does&lt;/i&gt; erase data. Thus, &lt;b&gt;please&lt;/b&gt; ensure that you have a backup of all data on your iPod!&lt;/p&gt;
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;b&gt;Installation Information&lt;/b&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Read the information below and choose your installation type.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Advanced partitioning and package selection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;b&gt;What to do?&lt;/b&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select an action below.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update my existing installation</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Change loader type and/or boot order</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uninstall Harrowfen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This iPod already has Harrowfen installed. An unattended run does not choose between an update, a loader change and an uninstall; run the installer without -a to choose.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;&lt;font color=&quot;red&quot;&gt;Sorry, but an error occurred. Installation cannot continue.&lt;/font&gt;&lt;/b&gt;&lt;/p&gt;
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;Invalid preexisting Harrowfen installation.&lt;/b&gt; You have a 5G or nano and you did not install Linux correctly when you installed it. Sorry, but I don&apos;t know enough to fix the problem myself. Restore with iTunes or restore your backup, then re-run this installer.&lt;/p&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;Unsupported iPod type.&lt;/b&gt; You may either have forgotten to plug in your iPod or have a new model that Dunmere does not yet support. Note that Dunmere currently works with all iPod models supported by Harrowfen, with the exception of the 5.5G iPod video (for which we need a willing developer to help submit a patch). If you are not sure what model your iPod is, check the </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Generations</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> wiki page.&lt;/p&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;Error code: %1 (%2)&lt;/p&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;b&gt;Error&lt;/b&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Read the message below and press Cancel to exit.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restore a previously-made backup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;The update will check for new versions of all packages you have installed; you will be given the chance to upgrade any that have updates, uninstall some packages, install some new ones, or any combination of those.&lt;/p&gt;
&lt;p&gt;Press Next to continue.&lt;/p&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;This will give you the opportunity to change the boot order (whether Linux or the Apple firmware is default) or, if you so desire, to change to Ostrel2.&lt;/p&gt;
&lt;p&gt;Press Next to continue.&lt;/p&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;OK, I guess you really do want to uninstall Harrowfen. Please be sure you have the backup you made handy if you want an easy uninstall. If you&apos;ve lost it, I&apos;ll make do, but I might not get everything right.&lt;/p&gt;&lt;p&gt;Press Next when you&apos;re ready.&lt;/p&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;I found a &lt;b&gt;%1GB&lt;/b&gt; iPod at physical drive &lt;b&gt;%2&lt;/b&gt;. It seems to be a &lt;b&gt;%3&lt;/b&gt; iPod, with Harrowfen already installed.&lt;/p&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;I found a &lt;b&gt;%1GB&lt;/b&gt; iPod at physical drive &lt;b&gt;%2&lt;/b&gt;. It seems to be a &lt;b&gt;%3&lt;/b&gt; iPod, and does not have Harrowfen installed. If you continue, it will be installed. If you already have Harrowfen installed, &lt;i&gt;do not continue&lt;/i&gt;.&lt;/p&gt;
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;The last installation on this iPod was interrupted before it was complete. %1&lt;/p&gt;
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;Its backup is %1.&lt;/p&gt;
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font color=&quot;red&quot;&gt;It cannot be finished: %1.&lt;/font&gt;&lt;/p&gt;
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font color=&quot;red&quot;&gt;Its backup cannot be restored: %1.&lt;/font&gt;&lt;/p&gt;
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;b&gt;Interrupted installation&lt;/b&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Finish the installation or restore the iPod as it was before it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Finish the interrupted installation</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restore the backup made before it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The last installation on this iPod was interrupted and cannot be finished: %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The last installation on this iPod was interrupted; it was started as &quot;installer %1&quot;. Run that command again to finish it, or run the installer without -a to choose.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the backup %1 is not the file the interrupted run made (its sha256 differs); it is not restored</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;The steps of the interrupted installation that were not finished are done again; the backup it made is kept as it is.&lt;/p&gt;
&lt;p&gt;Press Next to continue.&lt;/p&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;The backup %1 gives back the partition table and the firmware partition as they were before the interrupted installation.&lt;/p&gt;
&lt;p&gt;Press Next to continue.&lt;/p&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;font color=&quot;red&quot;&gt;Cannot restore: %1.&lt;/font&gt;&lt;/p&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Harrowfen Installer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot restore: %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The interrupted installation cannot be finished: %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The last installation on this iPod was interrupted; it cannot be finished (%1) and its backup cannot be restored (%2).</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PreflightAction</name>
    <message>
        <source>Checking the packages and the backup before writing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Checking %1...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot install %1: no file matches the placeholder in %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot install %1: %2: %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot install %1: %2 is damaged: %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot install %1: its member %2 would leave %3: %4</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot install %1: cannot find %2 in %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot install %1: the packages unpack to %2, but the iPod&apos;s Linux partition has room for %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot install %1: the packages hold %2 files, but the iPod&apos;s Linux partition has room for %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Checking the backup destination...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot write the backup to %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot write the backup to %1: it needs %2, but only %3 are free there</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot make the Linux partition: the images in the firmware partition cannot be read (%1), so the space they need is unknown.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot make a Linux partition of %1MB: the firmware partition must keep %2MB for its images, so at most %3MB fits.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is no room for Harrowfen on the firmware partition: it must keep %1MB for its images, and the Linux partition needs at least %2MB.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Harrowfen Installer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1%2%3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1/%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1, %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1, %2 left</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Copy the log</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A log of this run is in %1.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ReviewPage</name>
    <message>
        <source>Update</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Change loader</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restore backup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uninstall</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Erase music and install</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Install</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;b&gt;Review&lt;/b&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check what will be done, then click %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nothing has been written to your iPod yet. This is what will be done, in this order; the steps marked &lt;font color=&quot;red&quot;&gt;Destructive&lt;/font&gt; erase or overwrite what is there now. Click Back to change your choices.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>What will be done</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nothing on the iPod will be changed.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RunJournal</name>
    <message>
        <source>it is too large to be a journal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>line %1 is damaged</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>it does not begin as a journal does</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>it ends before its plan does</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>it has no &quot;%1&quot; line</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The journal %1 is damaged (%2); it is not used.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The journal %1 is of a run on another disk (%2); it is not used for this one.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The marker %1 on the iPod is damaged (%2).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The marker %1 on the iPod names another run than the journal %2; the marker is followed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the marker %1 on the iPod is damaged and no journal of the run was found</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the backup made before it is not known</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>It was started on %1; %2 of its %3 steps were finished.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>line %1 names no disk</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>line %1 is not a step of the plan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>line %1 is not part of a journal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>line %1 names no step of the plan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the removal of %1 was cut short, and a removal is not repeated without the package choices it was made with</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>its step &quot;%1&quot; cannot be repeated</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>its step %1 is of a kind this installer does not know (%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>its step %1 formats no partition it knows</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>its step %1 names a package line that does not read back</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the interrupted run made no complete backup</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>its backup %1 is not there any more</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TableSetupAction</name>
    <message>
        <source>Reading the partition table of the iPod.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid MBR on the iPod.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UninstallPage</name>
    <message>
        <source>&lt;b&gt;Uninstallation Information&lt;/b&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fill in the information below and click Next.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uninstallation can be done most reliably if you made a backup. If you did, please browse to its path below. If not, uncheck the box and I&apos;ll see what I can do.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK, I guess you didn&apos;t make one. In the future, please do so. I&apos;ll try my best to restore your iPod to normal, but I may not be able to; in this case, you&apos;ll need to use iTunes to restore it, erasing all music and data. Sorry. Click Next.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Yes! I made a backup.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Load backup:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Browse...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No backup file to restore was given.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The backup file %1 does not exist or is not a regular file.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Backup file to restore</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The backup of the firmware partition made before Harrowfen was installed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose the backup file to restore</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Untick when there is no backup of this iPod.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UnmountDialog</name>
    <message>
        <source>The iPod is in use</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your computer is using these parts of the iPod. They must be unmounted before the installer writes to the iPod:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unmount</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not unmounted: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
